// Waiting for a process to end before a run (--wait): a child that ends, one
// that outlives the limit, a cancel, and an id of no process; a silent run
// whose process outlives the limit fetches nothing and exits with 8.

#include "ui/logic/shell.h"
#include "ui/logic/silent_install.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"
#include "engine/process_wait.h"

#include <chrono>
#include <filesystem>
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

namespace {

class NoShell : public Shell {
public:
    void Open(const NarrowString& /*target*/) override { ADD_FAILURE() << "nothing is started"; }
};

// Counts the requests; answers none.
class CountingTransfer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest& /*request*/, TransferReceiver& /*receiver*/) override
    {
        ++requests;
        return {TransferStatus::kNotOpened, 0, FailureCategory::kNoConnection};
    }
    int requests = 0;
};

}  // namespace

TEST(ProcessWaitTest, SilentRunEndsWhenTheProcessOutlivesTheLimit)
{
    const Sleeper child(30);
    const std::filesystem::path dest = std::filesystem::temp_directory_path() / "process-wait-test" / "KVT";
    std::filesystem::remove_all(dest.parent_path());
    NoShell shell;
    LocalFileSystem files;
    SystemClock clock;
    CountingTransfer http;
    std::vector<std::string> lines;
    SilentServices services{shell, files, clock,   http,
                            {},    {},    nullptr, [&lines](const std::string& line) { lines.push_back(line); }};
    services.waitLimit = 1s;
    CommandLine line;
    line.silent = true;
    line.waitPid = child.Pid();
    line.destination = Utf8ToUtf16(dest.string());
    EXPECT_EQ(RunSilentInstall(line, services, nullptr), ExitCode::kCancelled);
    EXPECT_EQ(http.requests, 0);
    EXPECT_FALSE(std::filesystem::exists(dest.parent_path()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Ошибка: Установка прервана");
}
