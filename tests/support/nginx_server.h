#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace installer::testing {

// A certificate (PEM) and its private key, for serving over TLS.
struct NginxTls {
    std::filesystem::path certificate;
    std::filesystem::path key;
    // HTTP/2 offered by ALPN besides HTTP/1.1.
    bool http2 = false;
};

// A real nginx serving one folder on 127.0.0.1 at a free port, with a
// configuration, logs and temporary files of its own; stopped by the
// destructor. With tls, the port speaks only TLS.
class NginxServer {
public:
    // serverDirectives go into the server block as they are (a location
    // that redirects, say).
    explicit NginxServer(std::filesystem::path root, std::optional<NginxTls> tls = std::nullopt,
                         std::string serverDirectives = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int Port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string HostAndPort() const;
    const std::filesystem::path& Root() const { return root_; }
    // Requests seen so far, one line each: "<status> <request line>".
    std::string AccessLog() const;
    // How many connections the requests so far came in.
    int ConnectionsUsed() const;

private:
    bool TryStart();
    // A log of the folder, read once it stops growing.
    std::string ReadLog(const char* name) const;

    std::filesystem::path root_;
    std::optional<NginxTls> tls_;
    std::string serverDirectives_;
    std::filesystem::path workDir_;
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace installer::testing
