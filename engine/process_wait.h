#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace installer {

// How long --wait, /WAIT= waits for the process to end.
inline constexpr std::chrono::milliseconds kProcessWaitLimit{60000};
// How often keepGoing is asked meanwhile.
inline constexpr std::chrono::milliseconds kProcessWaitSlice{100};

enum class WaitOutcome {
    kEnded,         // the process ended, or there was none of that id
    kStillRunning,  // it still runs after the limit
    kCancelled,     // keepGoing said false
};

// Waits for the process of this id to end, up to limit, asking keepGoing
// about every 100 ms (it may handle the platform's waiting events). Linux
// asks kill(pid, 0); Windows waits on the process's handle (SYNCHRONIZE).
// Each platform's backend implements it.
WaitOutcome WaitForProcess(std::uint32_t pid, std::chrono::milliseconds limit, const std::function<bool()>& keepGoing);

}  // namespace installer
