// delay_proxy: a TCP relay on 127.0.0.1 that adds a round-trip time, so that
// benchmarks on loopback see the latency of a real network without the kernel
// having to delay packets itself. Every accepted connection is relayed to one
// port of 127.0.0.1; bandwidth is unlimited unless --rate is given.
//
// usage: delay_proxy --listen PORT --target PORT --rtt-ms MS [--rate BYTES_PER_SECOND]
//                    [--max-seconds S] [--port-file FILE]
// PORT 0 picks a free port. The port listened on is printed as one line, and
// also written to FILE when given. Exits after S seconds (600 by default) or on
// SIGTERM/SIGINT.
//
// Timing model:
// - every chunk read from one side is sent on to the other half a round trip
//   after it was read, in order; chunks in flight overlap, so the delay stays
//   the same however much is queued or however many connections are open;
// - a new connection waits one round trip before the target is connected and
//   the client is read: the client's connect() returned at once on loopback,
//   whereas on a real network its first byte leaves only after the SYN and
//   SYN-ACK have crossed. Together with the half trip of every chunk, a fresh
//   request reaches the server 1.5 round trips after connect() and its answer
//   is back after 2; on a reused connection a request costs 1;
// - a FIN is delayed like data, so half-closes keep their place in the stream;
//   a reset is passed on as a reset, after the data queued before it;
// - with --rate, each direction is one link shared by every connection: a
//   token bucket of that many bytes per second (holding at most a hundredth
//   of a second's worth, 16 KiB at least) lets a chunk out only as its bytes
//   are paid for, and the queue read ahead of it shrinks to what keeps the
//   link busy for two round trips, so that the sender feels the link as it
//   would a real one instead of filling 16 MiB of buffer.
//
// One thread runs an epoll loop; pending deliveries sit in a timer queue woken
// through a timerfd, which keeps sub-millisecond precision.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <queue>
#include <string>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// Reading from a side pauses while this much of it waits for delivery, so a
// fast sender cannot grow the queue without bound. At 16 MiB per half trip the
// cap is far above any rate the benchmarks need.
constexpr std::size_t kWindowBytes = 16u << 20;
constexpr std::size_t kReadBytes = 64u << 10;
// Under a rate limit: the least queue read ahead, and the least a chunk waits
// for before it is sent on (smaller sends would wake the loop for nothing).
constexpr std::size_t kRateWindowBytes = 256u << 10;
constexpr std::size_t kRateQuantum = 16u << 10;

// Epoll tokens below kFirstConnection are the proxy's own descriptors; a
// connection's socket is id * 2 + side, so a stale event for a closed
// connection never matches a newer one that reused its descriptor.
constexpr uint64_t kListenToken = 0;
constexpr uint64_t kSignalToken = 1;
constexpr uint64_t kTimerToken = 2;
constexpr uint64_t kFirstConnection = 2;

enum Side { kClient = 0, kTarget = 1 };

struct Chunk {
    Time due;
    std::string bytes;
    std::size_t sent = 0;
    bool end = false;    // a FIN: shut the destination's write side
    bool reset = false;  // the source reset: reset the destination too
};

// One direction: bytes read from one side, waiting to be written to the other.
struct Pipe {
    std::deque<Chunk> queue;
    std::size_t queuedBytes = 0;
    bool readDone = false;   // the source sent its FIN or failed
    bool writeDone = false;  // the FIN has been passed on
    bool blocked = false;    // the destination is full; wait until it is writable
    bool paying = false;     // waiting for the link's bucket to refill; a timer is set
};

struct Connection {
    enum State { kWaiting, kConnecting, kOpen } state = kWaiting;
    uint64_t id = 0;
    int fds[2] = {-1, -1};
    uint32_t masks[2] = {0, 0};  // what each socket is registered for in epoll
    Pipe pipes[2];               // pipes[side] carries what fds[side] sends
    bool dead = false;
};

enum TimerKind { kOpenTimer, kFlushClientTimer, kFlushTargetTimer, kRateClientTimer, kRateTargetTimer };

// One direction of a rate-limited link: the bytes it may still send now.
struct Bucket {
    double tokens = 0;
    Time refilled{};
};

struct Timer {
    Time due;
    uint64_t id;
    TimerKind kind;
    bool operator>(const Timer& other) const { return due > other.due; }
};

int targetPort = 0;
Clock::duration roundTrip{};
Clock::duration halfTrip{};
double rate = 0;  // bytes per second in each direction; 0: unlimited
double bucketSize = 0;
std::size_t windowBytes = kWindowBytes;
Bucket buckets[2];  // buckets[side] pays for what fds[side] sends
int epollFd = -1;
uint64_t nextId = kFirstConnection;
std::map<uint64_t, std::unique_ptr<Connection>> connections;
std::vector<uint64_t> finished;
std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;

void SetNoDelay(int fd)
{
    // Each chunk must leave as soon as it is due, not wait for an ACK.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Register(Connection& c, int side)
{
    const int fd = c.fds[side];
    if (fd < 0)
        return;
    const Pipe& in = c.pipes[side];
    const Pipe& out = c.pipes[1 - side];
    uint32_t mask = 0;
    if (c.state == Connection::kOpen && !in.readDone && in.queuedBytes < windowBytes)
        mask |= EPOLLIN;
    if ((c.state == Connection::kConnecting && side == kTarget) || (c.state == Connection::kOpen && out.blocked))
        mask |= EPOLLOUT;
    if (mask == c.masks[side])
        return;
    epoll_event event{};
    event.events = mask;
    event.data.u64 = c.id * 2 + static_cast<uint64_t>(side);
    // A socket with nothing to wait for is left out of epoll altogether: a
    // hang-up is reported even with an empty mask and would spin the loop.
    if (mask == 0)
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    else
        epoll_ctl(epollFd, c.masks[side] == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    c.masks[side] = mask;
}

void Close(Connection& c, bool reset)
{
    for (int& fd : c.fds) {
        if (fd < 0)
            continue;
        if (reset) {
            // Closing with a zero linger sends an RST instead of a FIN.
            const linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        close(fd);  // also drops it from epoll
        fd = -1;
    }
    c.dead = true;
    finished.push_back(c.id);
}

void Schedule(Time due, uint64_t id, TimerKind kind) { timers.push(Timer{due, id, kind}); }

TimerKind FlushTimer(int side) { return side == kClient ? kFlushClientTimer : kFlushTargetTimer; }

TimerKind RateTimer(int side) { return side == kClient ? kRateClientTimer : kRateTargetTimer; }

// How many bytes the link lets out now in the direction that side sends.
std::size_t Allowance(int side, Time now)
{
    Bucket& bucket = buckets[side];
    const double elapsed = std::chrono::duration<double>(now - bucket.refilled).count();
    bucket.tokens = std::min(bucketSize, bucket.tokens + elapsed * rate);
    bucket.refilled = now;
    return static_cast<std::size_t>(bucket.tokens);
}

// Writes to the other side whatever of pipes[side] is due.
void Flush(Connection& c, int side)
{
    Pipe& pipe = c.pipes[side];
    const int destination = c.fds[1 - side];
    const Time now = Clock::now();
    while (!pipe.queue.empty() && pipe.queue.front().due <= now) {
        Chunk& chunk = pipe.queue.front();
        if (chunk.reset) {
            Close(c, true);
            return;
        }
        if (chunk.end) {
            shutdown(destination, SHUT_WR);
            pipe.writeDone = true;
            pipe.queue.pop_front();
            continue;
        }
        std::size_t length = chunk.bytes.size() - chunk.sent;
        if (rate > 0) {
            // Waits until the bucket holds the chunk's rest or a quantum,
            // whichever is less, then sends what it holds.
            const std::size_t wanted = std::min(length, kRateQuantum);
            const std::size_t allowed = Allowance(side, now);
            if (allowed < wanted) {
                if (!pipe.paying) {
                    const double missing = static_cast<double>(wanted) - buckets[side].tokens;
                    pipe.paying = true;
                    Schedule(now + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(missing / rate)),
                             c.id, RateTimer(side));
                }
                break;
            }
            length = std::min(length, allowed);
        }
        const ssize_t sent = send(destination, chunk.bytes.data() + chunk.sent, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pipe.blocked = true;
                break;
            }
            // The destination is gone: drop the connection, resetting the source.
            Close(c, true);
            return;
        }
        chunk.sent += static_cast<std::size_t>(sent);
        pipe.queuedBytes -= static_cast<std::size_t>(sent);
        if (rate > 0)
            buckets[side].tokens -= static_cast<double>(sent);
        if (chunk.sent == chunk.bytes.size())
            pipe.queue.pop_front();
    }
    if (c.pipes[kClient].writeDone && c.pipes[kTarget].writeDone) {
        Close(c, false);
        return;
    }
    if (!pipe.blocked && !pipe.paying && !pipe.queue.empty())
        Schedule(pipe.queue.front().due, c.id, FlushTimer(side));
    Register(c, side);
    Register(c, 1 - side);
}

// Reads one chunk from fds[side] and queues it for delivery half a trip later.
void Read(Connection& c, int side)
{
    // One buffer for all reads; each chunk keeps only the bytes it got.
    static char buffer[kReadBytes];
    Pipe& pipe = c.pipes[side];
    const ssize_t count = recv(c.fds[side], buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    Chunk chunk;
    chunk.due = Clock::now() + halfTrip;
    if (count > 0) {
        chunk.bytes.assign(buffer, static_cast<std::size_t>(count));
        pipe.queuedBytes += chunk.bytes.size();
    } else {
        chunk.end = count == 0;
        chunk.reset = count < 0;
        pipe.readDone = true;
    }
    const bool wasEmpty = pipe.queue.empty();
    pipe.queue.push_back(std::move(chunk));
    if (wasEmpty)
        Schedule(pipe.queue.back().due, c.id, FlushTimer(side));
    Register(c, side);
}

// The handshake's round trip is over: connect to the target and start relaying.
void Open(Connection& c)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Close(c, true);
        return;
    }
    c.fds[kTarget] = fd;
    SetNoDelay(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(targetPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        c.state = Connection::kOpen;
    } else if (errno == EINPROGRESS) {
        c.state = Connection::kConnecting;
    } else {
        // Refused: the client sees a reset, as it would from a closed port.
        Close(c, true);
        return;
    }
    Register(c, kClient);
    Register(c, kTarget);
}

void Connected(Connection& c)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c.fds[kTarget], SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        Close(c, true);
        return;
    }
    c.state = Connection::kOpen;
    Register(c, kClient);
    Register(c, kTarget);
}

void Accept(int listener)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // EAGAIN, or out of descriptors until some close
        }
        SetNoDelay(fd);
        auto c = std::make_unique<Connection>();
        c->id = nextId++;
        c->fds[kClient] = fd;
        Schedule(Clock::now() + roundTrip, c->id, kOpenTimer);
        connections.emplace(c->id, std::move(c));
    }
}

Connection* Find(uint64_t id)
{
    const auto found = connections.find(id);
    return found == connections.end() || found->second->dead ? nullptr : found->second.get();
}

void OnSocket(uint64_t token, uint32_t events)
{
    Connection* c = Find(token / 2);
    if (!c)
        return;
    const int side = static_cast<int>(token % 2);
    if (c->state == Connection::kConnecting) {
        if (side == kTarget)
            Connected(*c);
        return;
    }
    if (c->state != Connection::kOpen)
        return;
    // A hang-up or error shows up as readable so that recv reports it.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (c->masks[side] & EPOLLIN))
        Read(*c, side);
    if (!c->dead && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && c->pipes[1 - side].blocked) {
        c->pipes[1 - side].blocked = false;
        Flush(*c, 1 - side);
    }
}

void OnTimer(const Timer& timer)
{
    Connection* c = Find(timer.id);
    if (!c)
        return;
    if (timer.kind == kOpenTimer) {
        Open(*c);
        return;
    }
    const int side = timer.kind == kFlushClientTimer || timer.kind == kRateClientTimer ? kClient : kTarget;
    if (timer.kind == kRateClientTimer || timer.kind == kRateTargetTimer)
        c->pipes[side].paying = false;
    else if (c->pipes[side].paying)
        return;  // the rate timer flushes
    if (c->state == Connection::kOpen && !c->pipes[side].blocked)
        Flush(*c, side);
}

void ArmTimer(int timerFd, Time due)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(sinceEpoch / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(sinceEpoch % 1000000000);
    // A zero value would disarm the timer rather than fire it.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool ParseNumber(const char* text, double low, double high, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value) && value >= low && value <= high;
}

int Usage()
{
    std::cerr << "usage: delay_proxy --listen PORT --target PORT --rtt-ms MS [--rate BYTES_PER_SECOND]\n"
                 "                   [--max-seconds S] [--port-file FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double listenPort = -1;
    double target = -1;
    double rttMs = -1;
    double maxSeconds = 600;
    double bytesPerSecond = 0;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--listen")
            ok = ParseNumber(value, 0, 65535, listenPort) && listenPort == std::floor(listenPort);
        else if (option == "--target")
            ok = ParseNumber(value, 1, 65535, target) && target == std::floor(target);
        else if (option == "--rtt-ms")
            ok = ParseNumber(value, 0, 3600e3, rttMs);
        else if (option == "--rate")
            ok = ParseNumber(value, 1024, 1e12, bytesPerSecond);
        else if (option == "--max-seconds")
            ok = ParseNumber(value, 0.001, 7 * 86400, maxSeconds);
        else if (option == "--port-file")
            portFile = value;
        else
            ok = false;
        if (!ok)
            return Usage();
    }
    if (listenPort < 0 || target < 0 || rttMs < 0)
        return Usage();
    targetPort = static_cast<int>(target);
    roundTrip = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(rttMs));
    halfTrip = roundTrip / 2;
    if (bytesPerSecond > 0) {
        rate = bytesPerSecond;
        bucketSize = std::max(rate / 100, static_cast<double>(kRateQuantum));
        windowBytes = std::max(kRateWindowBytes, static_cast<std::size_t>(2 * rate * rttMs / 1000));
        for (Bucket& bucket : buckets)
            bucket = Bucket{bucketSize, Clock::now()};
    }
    const Time deadline = Clock::now() +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));

    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT arrive through a descriptor, so the loop ends cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, 512) != 0) {
        std::cerr << "delay_proxy: cannot listen on 127.0.0.1:" << listenPort << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    const int port = ntohs(address.sin_port);

    epollFd = epoll_create1(EPOLL_CLOEXEC);
    const int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (signalFd < 0 || epollFd < 0 || timerFd < 0) {
        std::cerr << "delay_proxy: " << std::strerror(errno) << '\n';
        return 1;
    }
    const std::pair<int, uint64_t> own[] = {{listener, kListenToken}, {signalFd, kSignalToken}, {timerFd, kTimerToken}};
    for (const auto& [fd, token] : own) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }

    if (!portFile.empty()) {
        // Written aside and renamed, so a reader never sees half a line.
        const std::string partial = portFile + ".partial";
        if (!(std::ofstream(partial) << port << '\n') || std::rename(partial.c_str(), portFile.c_str()) != 0) {
            std::cerr << "delay_proxy: cannot write " << portFile << '\n';
            return 1;
        }
    }
    std::cout << port << std::endl;

    Time armedFor = Time::max();
    epoll_event events[256];
    for (;;) {
        // Sleep until the next delivery or the deadline, whichever is first.
        const Time next = timers.empty() ? deadline : std::min(deadline, timers.top().due);
        if (next != armedFor) {
            ArmTimer(timerFd, next);
            armedFor = next;
        }
        const int count = epoll_wait(epollFd, events, 256, -1);
        if (count < 0 && errno != EINTR) {
            std::cerr << "delay_proxy: epoll_wait: " << std::strerror(errno) << '\n';
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t token = events[i].data.u64;
            if (token == kListenToken) {
                Accept(listener);
            } else if (token == kSignalToken) {
                return 0;
            } else if (token == kTimerToken) {
                // Clears the expiry; the due timers are run below.
                uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t cleared = read(timerFd, &expirations, sizeof expirations);
                armedFor = Time::max();
            } else {
                OnSocket(token, events[i].events);
            }
        }
        const Time now = Clock::now();
        if (now >= deadline)
            return 0;
        while (!timers.empty() && timers.top().due <= now) {
            const Timer timer = timers.top();
            timers.pop();
            OnTimer(timer);
        }
        for (const uint64_t id : finished)
            connections.erase(id);
        finished.clear();
    }
}
