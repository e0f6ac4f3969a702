// One installation without a window: the install workflow, the downloader on
// libcurl and the local disk, with a host that formats every log line as the
// window does and keeps it in memory. For scripts/bench.sh, which times this
// process against curl on the same files.
//
// usage: engine_install_bench SITE_ADDRESS DESTINATION [KEY]
// Prints the run's time and the process's peak memory; exits with 0 when the
// run logged "OK", else prints the last lines of the log and exits with 1.
#include "engine/activity_log.h"
#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/install_workflow.h"

#include "backends/curl/curl_transfer.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace installer;

namespace {

// The log as lines in memory, with the window's line limit.
class MemoryLog : public LogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void Clear() override { lines.clear(); }
    void Add(const NarrowString& line) override { lines.push_back(line); }

    std::vector<NarrowString> lines;
};

class HeadlessHost : public InstallHost {
public:
    HeadlessHost(std::u16string site, std::u16string destination, NarrowString key)
        : site_(std::move(site)), destination_(std::move(destination)), key_(std::move(key))
    {
        lastLogTime_ = clock_.Now();
    }

    std::u16string DestinationText() const override { return destination_; }
    std::u16string SiteAddressText() const override { return site_; }
    NarrowString ProductKey() const override { return key_; }
    bool RunAfterInstall() const override { return false; }
    void ClearLog() override { log.Clear(); }
    void AddLog(const NarrowString& message) override { installer::AddLog(log, lastLogTime_, clock_, message); }
    void ProcessMessages() override {}
    void SetCancelCaption(const NarrowString& /*caption*/) override {}
    void ShellOpen(const NarrowString& /*target*/) override {}
    void OpenDestinationFolder() override {}
    void CloseWindow() override {}

    MemoryLog log;

private:
    std::u16string site_;
    std::u16string destination_;
    NarrowString key_;
    SystemClock clock_;
    TDateTime lastLogTime_ = 0;
};

// The peak resident memory of this process in KiB, as the kernel counts it.
long PeakMemoryKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s SITE_ADDRESS DESTINATION [KEY]\n", argv[0]);
        return 2;
    }
    LocalFileSystem files;
    CurlTransfer http;
    HeadlessHost host(Utf8ToUtf16(argv[1]), Utf8ToUtf16(argv[2]), FromUtf8(argc == 4 ? argv[3] : "KVT"));
    Downloader downloader(http, files, [&host](const NarrowString& line) { host.AddLog(line); });

    const auto start = std::chrono::steady_clock::now();
    try {
        RunInstall(host, downloader, files);
    } catch (const PlatformError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;

    const std::vector<NarrowString>& lines = host.log.lines;
    const bool ok = !lines.empty() && lines.back().Bytes().size() >= 2 &&
                    lines.back().Bytes().compare(lines.back().Bytes().size() - 2, 2, "OK") == 0;
    std::printf("run %.1f ms, %zu log lines, peak memory %ld KiB\n", took.count(), lines.size(), PeakMemoryKib());
    if (!ok) {
        for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", ToUtf8(lines[i]).c_str());
        return 1;
    }
    return 0;
}
