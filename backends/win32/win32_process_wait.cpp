#include "backends/win32/windows_api.h"

#include "engine/process_wait.h"

namespace installer {

WaitOutcome WaitForProcess(std::uint32_t pid, std::chrono::milliseconds limit, const std::function<bool()>& keepGoing)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return WaitOutcome::kEnded;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    WaitOutcome outcome = WaitOutcome::kStillRunning;
    for (;;) {
        if (WaitForSingleObject(process, static_cast<DWORD>(kProcessWaitSlice.count())) != WAIT_TIMEOUT) {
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
}

}  // namespace installer
