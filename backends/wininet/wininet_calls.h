#pragma once

#include "backends/win32/windows_api.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <wininet.h>

namespace installer::wininet {

// The blocking calls of one transfer: the thread they run on, what they hand
// back, and the handles whose closing ends them.

using Clock = std::chrono::steady_clock;

// Runs the blocking calls of one transfer, one at a time, on a thread of its
// own. The thread ends when the object goes; a call that is still blocked
// then finishes on its own, touching only what it shares.
class CallThread {
public:
    CallThread();
    ~CallThread();

    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    void Start(std::function<void()> call);

    // True once the call has returned.
    bool WaitUntil(Clock::time_point deadline);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::function<void()> call;
        bool done = true;
        bool quit = false;
    };

    static void Run(Shared& shared);

    std::shared_ptr<Shared> shared_;
};

// What a call hands back; shared with the call's thread.
struct Outcome {
    BOOL ok = FALSE;
    // WinINet's error when the call failed.
    DWORD error = 0;
    DWORD got = 0;
    std::vector<char> buffer;
};

// The connection and request handles of one step of a GET (the first
// request or one redirection), closed together; closing them also ends a
// call that blocks on them.
class RequestHandles {
public:
    ~RequestHandles() { Close(); }
    void Set(HINTERNET connection, HINTERNET request);
    HINTERNET Request() const { return request_; }
    void Close();

private:
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;
};

}  // namespace installer::wininet
