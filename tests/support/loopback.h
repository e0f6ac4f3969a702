#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace installer::testing {

// The few socket calls the test servers make, on POSIX and on Winsock.
#if defined(_WIN32)
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;
inline constexpr int kShutBoth = SD_BOTH;
// Winsock is started once for the process and never stopped.
inline Socket OpenTcpSocket()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
}
inline void CloseSocket(Socket socket) { closesocket(socket); }
// Wakes the threads blocked on a socket: here only closing it does, so it is
// closed already when they have ended.
inline void WakeBlocked(Socket socket) { closesocket(socket); }
inline void ReleaseWoken(Socket) {}
inline void SetBlocking(Socket socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
}
inline bool LastCallWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
// 1 when the socket has room to send, 0 when it has none within the time, -1
// on an error.
inline int WaitWritable(Socket socket, int milliseconds)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    timeval wait{0, milliseconds * 1000};
    const int ready = select(0, nullptr, &writable, nullptr, &wait);
    return ready < 0 ? -1 : ready;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutBoth = SHUT_RDWR;
inline Socket OpenTcpSocket() { return socket(AF_INET, SOCK_STREAM, 0); }
inline void CloseSocket(Socket socket) { close(socket); }
// Wakes the threads blocked on a socket (accept, recv) by shutting it down;
// it is closed once they have ended.
inline void WakeBlocked(Socket socket) { shutdown(socket, SHUT_RDWR); }
inline void ReleaseWoken(Socket socket) { close(socket); }
inline void SetBlocking(Socket socket, bool blocking)
{
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
inline bool LastCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
inline int WaitWritable(Socket socket, int milliseconds)
{
    pollfd watch{socket, POLLOUT, 0};
    const int ready = poll(&watch, 1, milliseconds);
    return ready < 0 ? -1 : ready;
}
#endif

// Binds a TCP socket to a free port of 127.0.0.1; the port, or -1.
inline int BindToFreeLoopbackPort(Socket socket)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (socket == kNoSocket || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

}  // namespace installer::testing
