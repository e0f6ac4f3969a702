#include "ui/logic/process_wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <thread>
#endif

namespace installer {

namespace {

constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

WaitOutcome WaitForProcess(std::uint32_t pid, std::chrono::milliseconds limit, const std::function<bool()>& keepGoing)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
#if defined(_WIN32)
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return WaitOutcome::kEnded;
    WaitOutcome outcome = WaitOutcome::kStillRunning;
    for (;;) {
        if (WaitForSingleObject(process, static_cast<DWORD>(kSlice.count())) != WAIT_TIMEOUT) {
            outcome = WaitOutcome::kEnded;
            break;
        }
        if (keepGoing && !keepGoing()) {
            outcome = WaitOutcome::kCancelled;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    CloseHandle(process);
    return outcome;
#else
    // EPERM: a process of another user, still there.
    const auto running = [pid] { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; };
    while (running()) {
        if (keepGoing && !keepGoing())
            return WaitOutcome::kCancelled;
        if (std::chrono::steady_clock::now() >= deadline)
            return WaitOutcome::kStillRunning;
        std::this_thread::sleep_for(kSlice);
    }
    return WaitOutcome::kEnded;
#endif
}

}  // namespace installer
