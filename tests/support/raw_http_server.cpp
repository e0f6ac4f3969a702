#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback.h"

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
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {};
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool RawConnection::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawConnection::WaitForClose()
{
    char buffer[4096];
    while (recv(socket_, buffer, sizeof buffer, 0) > 0) {
    }
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    port_ = BindToFreeLoopbackPort(listener_);
    if (port_ < 0 || listen(listener_, 16) != 0) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer()
{
    // Shutting the sockets down wakes every blocked accept and recv.
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const int socket : sockets_)
            shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& worker : workers_)
        worker.join();
    for (const int socket : sockets_)
        close(socket);
    close(listener_);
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
        const int socket = accept(listener_, nullptr, nullptr);
        if (socket < 0)
            return;
        ++connections_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        workers_.emplace_back([this, socket] {
            RawConnection connection(*this, socket);
            handler_(connection);
            // The answer ends with the connection: the client sees EOF.
            shutdown(socket, SHUT_RDWR);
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
