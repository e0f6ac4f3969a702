#pragma once

#include "tests/support/raw_http_server.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace installer::testing {

// Serves the files below one folder on 127.0.0.1 at a free port, as a static
// web server does: the path percent-decoded, keep-alive, "Range: bytes=N-"
// answered with 206 (or 416 past the end), 404 for anything else. For a
// platform without nginx (Windows under Wine); the same interface as
// NginxServer.
class StaticHttpServer {
public:
    explicit StaticHttpServer(std::filesystem::path root);

    int Port() const { return raw_.Port(); }
    // "127.0.0.1:<port>"
    std::string HostAndPort() const;
    const std::filesystem::path& Root() const { return root_; }
    // Requests answered so far, one line each: "<status> <request line>".
    std::string AccessLog() const;

private:
    std::string Answer(const std::string& request);

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::string log_;
    RawHttpServer raw_;
};

}  // namespace installer::testing
