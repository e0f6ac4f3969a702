// Waiting for a process to end before a run (--wait): a child that ends, one
// that outlives the limit, a cancel, and an id of no process.

#include "engine/process_wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace installer;
using namespace std::chrono_literals;

namespace {

// A child that sleeps for seconds, reaped by a thread of its own once it
// ends, as a parent would: a child not yet reaped still answers kill(pid, 0).
class Sleeper {
public:
    explicit Sleeper(unsigned seconds) : pid_(fork())
    {
        if (pid_ == 0) {
            sleep(seconds);
            _exit(0);
        }
        reaper_ = std::thread([pid = pid_] { waitpid(pid, nullptr, 0); });
    }
    ~Sleeper()
    {
        kill(pid_, SIGKILL);
        reaper_.join();
    }
    std::uint32_t Pid() const { return static_cast<std::uint32_t>(pid_); }

private:
    pid_t pid_;
    std::thread reaper_;
};

}  // namespace

TEST(ProcessWaitTest, EndsWithTheProcessOrTheLimit)
{
    {
        const Sleeper child(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForProcess(child.Pid(), 30s, nullptr), WaitOutcome::kEnded);
        // It did wait for the child: it slept a second.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
    {
        const Sleeper child(30);
        EXPECT_EQ(WaitForProcess(child.Pid(), 1s, nullptr), WaitOutcome::kStillRunning);
        int asked = 0;
        EXPECT_EQ(WaitForProcess(child.Pid(), 30s, [&asked] { return ++asked < 3; }), WaitOutcome::kCancelled);
        EXPECT_EQ(asked, 3);
    }
    // The id of a process that has ended and been reaped: no wait.
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    waitpid(ended, nullptr, 0);
    EXPECT_EQ(WaitForProcess(static_cast<std::uint32_t>(ended), 30s, nullptr), WaitOutcome::kEnded);
}
