#pragma once

#include "tests/support/raw_http_server.h"

#include <functional>
#include <string>
#include <string_view>

namespace installer::testing {

// A well-formed answer: a status, a body, and where a redirection leads.
struct RoutedAnswer {
    int status = 200;
    std::string body;
    std::string location;
};

// Well-formed keep-alive answers chosen by the path of each request, written
// by the raw server: for a platform where cpp-httplib's server is not built.
class RoutedHttpServer {
public:
    using Router = std::function<RoutedAnswer(const std::string& path)>;

    explicit RoutedHttpServer(Router router);

    int Port() const { return raw_.Port(); }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(std::string_view path) const { return raw_.Url(path); }

private:
    RawHttpServer raw_;
};

}  // namespace installer::testing
