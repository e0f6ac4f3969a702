// connect_proxy: a forward proxy for tests that knows only CONNECT. Every
// tunnel goes to one port of 127.0.0.1, whatever host the client asked for,
// so that an installer built for its real site reaches a local server over
// TLS, end to end, without the proxy seeing inside. Each CONNECT target is
// appended to the log; any other request is answered 405, so a plain-HTTP
// request cannot get through.
//
// usage: connect_proxy TARGET_PORT LOG_FILE
// Prints the port it listens on (127.0.0.1, chosen free), then serves until
// it is killed.
#include "tests/support/loopback.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int targetPort = 0;
std::string logPath;
std::mutex logMutex;

bool SendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

int ConnectToTarget()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(targetPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket >= 0 && connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return socket;
    if (socket >= 0)
        close(socket);
    return -1;
}

// Copies bytes both ways until either side closes.
void Relay(int client, int target)
{
    pollfd sides[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (poll(sides, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (sides[i].revents == 0)
                continue;
            const ssize_t count = recv(sides[i].fd, buffer, sizeof buffer, 0);
            if (count <= 0 || !SendAll(sides[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(count))))
                return;
        }
    }
}

void Serve(int client)
{
    // The request head, up to its blank line.
    std::string head;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while (end == std::string::npos && head.size() < 16384) {
        const ssize_t count = recv(client, buffer, sizeof buffer, 0);
        if (count <= 0) {
            close(client);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(count));
        end = head.find("\r\n\r\n");
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    if (end == std::string::npos || line.rfind("CONNECT ", 0) != 0) {
        SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(client);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream(logPath, std::ios::app) << line.substr(0, line.rfind(' ')) << '\n';
    }
    const int target = ConnectToTarget();
    if (target < 0) {
        SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(client);
        return;
    }
    if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        SendAll(target, std::string_view(head).substr(end + 4)))
        Relay(client, target);
    close(target);
    close(client);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: connect_proxy TARGET_PORT LOG_FILE\n";
        return 2;
    }
    targetPort = std::atoi(argv[1]);
    logPath = argv[2];
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int port = installer::testing::BindToFreeLoopbackPort(listener);
    if (port < 0 || listen(listener, 16) != 0) {
        std::cerr << "connect_proxy: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << port << std::endl;
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0)
            std::thread(Serve, client).detach();
    }
}
