// Starts a program on the X display and tells how long its window took to
// appear: from just before the program is started to the MapNotify of the
// first top-level window that carries the program's process id
// (_NET_WM_PID). Prints "<pid> <window id> <milliseconds>" and leaves the
// program running, its own output going to standard error. For
// scripts/bench.sh.
//
// usage: window_shown PROGRAM [ARGUMENTS...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(30);

// The _NET_WM_PID of a window; 0 when it has none.
long WindowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    // A display just started, or busy with the last window's going, may
    // refuse a connection for a moment.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 0; !display && attempt < 40; ++attempt) {
        usleep(50000);
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::fprintf(stderr, "window_shown: no X display\n");
        return 2;
    }
    // Without a window manager a top-level window is a child of the root:
    // its mapping is reported to whoever watches the root's children.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        close(ConnectionNumber(display));
        // Whoever reads the one line need not wait for the program to end.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        _exit(127);
    }

    while (Clock::now() - start < kGiveUp) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || event.xmap.override_redirect)
                continue;
            // The property is set before the window is mapped.
            if (WindowPid(display, event.xmap.window) != child)
                continue;
            const std::chrono::duration<double, std::milli> took = Clock::now() - start;
            std::printf("%d %lu %.1f\n", static_cast<int>(child), event.xmap.window, took.count());
            XCloseDisplay(display);
            return 0;
        }
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "window_shown: %s ended before it showed a window\n", argv[1]);
            return 1;
        }
        pollfd watch{ConnectionNumber(display), POLLIN, 0};
        poll(&watch, 1, 50);
    }
    std::fprintf(stderr, "window_shown: no window of %s within %lld s\n", argv[1],
                 static_cast<long long>(kGiveUp.count()));
    return 1;
}
