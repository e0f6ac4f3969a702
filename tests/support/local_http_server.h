#pragma once

#include <atomic>
#include <functional>
#include <httplib.h>
#include <string>
#include <string_view>
#include <thread>

namespace installer::testing {

// cpp-httplib serving the routes that the test sets up, on 127.0.0.1 at a
// free port, for well-formed answers; stopped by the destructor.
class LocalHttpServer {
public:
    explicit LocalHttpServer(const std::function<void(httplib::Server&)>& routes);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(std::string_view path) const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace installer::testing
