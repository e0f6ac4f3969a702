// How much memory and time reading a large manifest takes: the installation
// from the fetch of its manifest to the first file it asks for. The manifest
// comes from memory, handed over in pieces as a transfer hands a body over;
// nothing is fetched or written. Two manifests of 16 MiB: line feeds after
// the section header (each a blank entry), and entries with their sizes and
// hashes as the publishing tool writes them. For each: the peak memory above
// what the program held before, the memory still held when the first file is
// asked for (both also as multiples of the manifest's size) and the time.
// Linux only: the figures come from /proc/self, and each manifest is read in
// a process of its own, so that memory one leaves behind serves no other.
#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"
#include "engine/install_workflow.h"
#include "engine/manifest.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace installer;

namespace {

using Clock = std::chrono::steady_clock;

// A figure of /proc/self/status, in KiB.
long StatusKib(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Makes the peak (VmHWM) start again from what is held now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Serves one body from memory, 16 KiB a piece, with its length announced.
class MemoryTransfer : public HttpTransfer {
public:
    explicit MemoryTransfer(const std::string& body) : body_(body) {}

    TransferResult Get(const TransferRequest&, TransferReceiver& receiver) override
    {
        TransferHead head;
        head.status = 200;
        head.contentLength = static_cast<std::int64_t>(body_.size());
        if (!receiver.Begin(head))
            return {TransferStatus::kBroken, 200};
        constexpr std::size_t kPiece = 16 * 1024;
        for (std::size_t at = 0; at < body_.size(); at += kPiece) {
            if (!receiver.Body(std::string_view(body_).substr(at, kPiece)))
                return {TransferStatus::kBroken, 200};
        }
        return {TransferStatus::kComplete, 200};
    }

private:
    const std::string& body_;
};

// The window's part, headless.
class MeasuringHost : public InstallHost {
public:
    explicit MeasuringHost(std::u16string destination) : destination_(std::move(destination)) {}

    std::u16string DestinationText() const override { return destination_; }
    std::u16string SiteAddressText() const override { return u"www.127.0.0.1"; }
    NarrowString ProductKey() const override { return NarrowString("KVT"); }
    bool RunAfterInstall() const override { return false; }
    void ClearLog() override {}
    void AddLog(const NarrowString&) override {}
    void ProcessMessages() override {}
    void SetCancelCaption(const NarrowString&) override {}
    void ShellOpen(const NarrowString&) override {}
    void OpenDestinationFolder() override {}
    void CloseWindow() override {}

private:
    std::u16string destination_;
};

// The manifest through the real downloader, nothing written; the first file
// asked for ends the run and notes the figures.
class MeasuringDownloader : public Downloader {
public:
    MeasuringDownloader(HttpTransfer& http, FileSystem& files) : Downloader(http, files, {}) {}

    int DownloadFile(const NarrowString&, const NarrowString&, const FileCheck*) override
    {
        if (!firstFileAt) {
            firstFileAt = Clock::now();
            heldAtFirstFileKib = StatusKib("VmRSS");
        }
        return -1;
    }
    bool FetchAhead(const NarrowString&, const NarrowString&, const FileCheck*) override { return false; }
    bool SaveFile(const NarrowString&, const std::string&) override { return true; }

    std::optional<Clock::time_point> firstFileAt;
    long heldAtFirstFileKib = -1;
};

std::string LineFeeds()
{
    std::string text = "[UpdateFiles]\r\nResources\\KVT.ini\r\n";
    text.resize(static_cast<std::size_t>(kMaxManifestBytes), '\n');
    return text;
}

// Entries in folders of 100, each with its line of size and hash, up to the
// largest manifest an installer accepts.
std::string Entries()
{
    const std::string hash(64, 'a');
    std::string files = "[UpdateFiles]\r\nResources\\KVT.ini\r\n";
    std::string checks = "[UpdateFileHashes]\r\n";
    for (int i = 0;; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "Data\\d%04d\\f%06d.bin", i / 100, i);
        const std::string line = std::string(entry) + "\r\n";
        const std::string check = hash + " 4096 " + line;
        if (files.size() + line.size() + checks.size() + check.size() > static_cast<std::size_t>(kMaxManifestBytes))
            break;
        files += line;
        checks += check;
    }
    return files + checks;
}

void Measure(const char* name, const std::string& manifest)
{
    const std::filesystem::path destination = std::filesystem::temp_directory_path() / "manifest-bench";
    MemoryTransfer http(manifest);
    LocalFileSystem files;
    MeasuringHost host(Utf8ToUtf16(destination.string()));
    MeasuringDownloader downloader(http, files);

    ResetPeak();
    const long startKib = StatusKib("VmRSS");
    const Clock::time_point start = Clock::now();
    RunInstall(host, downloader, files);
    const long peakKib = StatusKib("VmHWM");
    std::filesystem::remove_all(destination);

    const double size = static_cast<double>(manifest.size()) / 1024;
    if (!downloader.firstFileAt) {
        std::printf("%-34s  the manifest was refused: no file asked for\n", name);
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(*downloader.firstFileAt - start).count();
    const long held = downloader.heldAtFirstFileKib - startKib;
    std::printf("%-34s  %8.1f MiB (%5.1fx)   %8.1f MiB (%5.1fx)   %7.0f ms\n", name, (peakKib - startKib) / 1024.0,
                (peakKib - startKib) / size, held / 1024.0, held / size, ms);
}

}  // namespace

int main()
{
    std::printf("manifest of %.1f MiB, read up to its first file\n", kMaxManifestBytes / 1048576.0);
    std::printf("%-34s  %-23s  %-23s  %s\n", "", "peak above the start", "held at the first file", "time");
    std::fflush(stdout);
    const std::pair<const char*, std::function<std::string()>> manifests[] = {
        {"line feeds", LineFeeds}, {"entries with sizes and hashes", Entries}};
    for (const auto& [name, make] : manifests) {
        const pid_t child = fork();
        if (child == 0) {
            Measure(name, make());
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
