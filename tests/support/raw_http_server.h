#pragma once

#include "tests/support/loopback.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace installer::testing {

class RawHttpServer;

// One accepted connection, for answers written byte by byte: broken bodies,
// stalls, keep-alive.
class RawConnection {
public:
    RawConnection(RawHttpServer& server, Socket socket) : server_(server), socket_(socket) {}

    // The head of the next request, up to and with its blank line; empty when
    // the client closed the connection first.
    std::string ReadRequest();
    // False once the client has gone.
    bool Send(std::string_view bytes);
    // Returns when the client closes the connection or the server stops.
    void WaitForClose();

private:
    RawHttpServer& server_;
    Socket socket_;
    std::string pending_;
};

// A plain TCP server on 127.0.0.1 at a free port, one thread per connection,
// each served by the handler. Records every request head and counts the
// connections it accepted.
class RawHttpServer {
public:
    using Handler = std::function<void(RawConnection&)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(std::string_view path) const;
    int Connections() const { return connections_; }
    std::vector<std::string> Requests() const;

private:
    friend class RawConnection;
    void AcceptLoop();
    void Record(std::string request);

    Handler handler_;
    Socket listener_ = kNoSocket;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<Socket> sockets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A complete answer: status line, Content-Length, any extra header lines
// (each ending in "\r\n"), a blank line and the body.
std::string RawAnswer(std::string_view status, std::string_view body, std::string_view extraHeaders = {});

}  // namespace installer::testing
