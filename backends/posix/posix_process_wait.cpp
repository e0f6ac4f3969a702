#include "engine/process_wait.h"

#include <cerrno>
#include <csignal>
#include <thread>

namespace installer {

WaitOutcome WaitForProcess(std::uint32_t pid, std::chrono::milliseconds limit, const std::function<bool()>& keepGoing)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // EPERM: a process of another user, still there.
    const auto running = [pid] { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; };
    while (running()) {
        if (keepGoing && !keepGoing())
            return WaitOutcome::kCancelled;
        if (std::chrono::steady_clock::now() >= deadline)
            return WaitOutcome::kStillRunning;
        std::this_thread::sleep_for(kProcessWaitSlice);
    }
    return WaitOutcome::kEnded;
}

}  // namespace installer
