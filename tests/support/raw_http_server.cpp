#include "tests/support/raw_http_server.h"

#include <algorithm>
#include <stdexcept>

namespace installer::testing {

std::string RawConnection::ReadRequest()
{
    for (;;) {
        const std::size_t end = pending_.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string request = pending_.substr(0, end + 4);
            pending_.erase(0, end + 4);
            server_.Record(request);
            return request;
        }
        char buffer[4096];
        const int got = recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {};
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool RawConnection::Send(std::string_view bytes)
{
    // Written without blocking: a client that stopped reading would hold a
    // blocked send for ever where closing the socket does not wake it (Wine),
    // so waiting for room ends when the server stops.
    SetBlocking(socket_, false);
    bool sending = true;
    while (sending && !bytes.empty()) {
        const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int sent = send(socket_, bytes.data(), piece, kSendFlags);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        sending = sent < 0 && LastCallWouldBlock();
        while (sending && !server_.stopping_) {
            const int ready = WaitWritable(socket_, 100);
            if (ready != 0) {
                sending = ready > 0;
                break;
            }
        }
        sending = sending && !server_.stopping_;
    }
    SetBlocking(socket_, true);
    return sending;
}

void RawConnection::WaitForClose()
{
    char buffer[4096];
    while (recv(socket_, buffer, sizeof buffer, 0) > 0) {
    }
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = OpenTcpSocket();
    port_ = BindToFreeLoopbackPort(listener_);
    if (port_ < 0 || listen(listener_, 16) != 0) {
        if (listener_ != kNoSocket)
            CloseSocket(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer()
{
    stopping_ = true;
    WakeBlocked(listener_);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const Socket socket : sockets_)
            WakeBlocked(socket);
    }
    for (std::thread& worker : workers_)
        worker.join();
    for (const Socket socket : sockets_)
        ReleaseWoken(socket);
    ReleaseWoken(listener_);
}

std::string RawHttpServer::Url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::AcceptLoop()
{
    for (;;) {
        const Socket socket = accept(listener_, nullptr, nullptr);
        if (socket == kNoSocket)
            return;
        ++connections_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        workers_.emplace_back([this, socket] {
            RawConnection connection(*this, socket);
            handler_(connection);
            // The answer ends with the connection: the client sees EOF.
            shutdown(socket, kShutBoth);
        });
    }
}

void RawHttpServer::Record(std::string request)
{
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::string RawAnswer(std::string_view status, std::string_view body, std::string_view extraHeaders)
{
    std::string answer = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n" + std::string(extraHeaders) + "\r\n";
    answer += body;
    return answer;
}

}  // namespace installer::testing
