// Several files in flight: the installation against a raw server that answers
// out of order, fails a file, closes, refuses or leaves connections
// unanswered, against a cancel, and on a disk that fills; what it logs and
// places is compared with the run of one file after the other.
#include "tests/support/disk_files.h"
#include "tests/support/platform_transfer.h"
#include "tests/support/quota_file_system.h"
#include "tests/support/raw_http_server.h"

#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/install_progress.h"
#include "engine/install_workflow.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/sha256.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include "backends/wininet/wininet_transfer.h"
#else
#include "backends/curl/curl_transfer.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::RawAnswer;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::ReadAll;
using testing::Tree;
using testing::WriteAll;

using testing::PlatformTransfer;
using testing::PlatformTransferOptions;

// A path below the destination as the log and the placed list name it.
std::string InDest(const std::string& name) { return "<dest>" + std::string(1, kPathSeparator) + name; }

std::string HashOf(const std::string& content)
{
    Sha256 hash;
    hash.Update(content);
    return hash.HexDigest();
}

// The tree without the hidden parts kept with their labels.
std::vector<std::string> Visible(const std::vector<std::string>& tree)
{
    std::vector<std::string> visible;
    std::copy_if(tree.begin(), tree.end(), std::back_inserter(visible), [](const std::string& name) {
        const std::size_t slash = name.rfind('/', name.size() - 2);
        return name[slash == std::string::npos ? 0 : slash + 1] != '.';
    });
    return visible;
}

// The product's files on a raw server: the manifest lists the entries (with
// sizes and hashes when asked), each file answered with 200 or, missing, 404.
// Records the order of the answers and how many requests were outstanding at
// once, over all and for each path.
struct Behaviour {
    // Closes the connection after every answer.
    bool closeAfterEach = false;
    // A connection opened while another is open is closed at once.
    bool refuseSecond = false;
    // The files' answers send half their body and wait for the client to
    // close the connection.
    bool holdBodies = false;
    // A connection opened while another is open is never answered, as a
    // server that queues it, or a client that waits for a free one, leaves it.
    bool ignoreSecond = false;
};

class Site {
public:
    explicit Site(Behaviour behaviour = {})
        : behaviour_(behaviour), server_([this](RawConnection& connection) { Serve(connection); })
    {
    }
    ~Site()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // The manifest of entries (the manifest's own first), with checks of the
    // files as they are now when asked.
    void Publish(const std::vector<std::string>& entries, const std::map<std::string, std::string>& files, bool checks)
    {
        const std::lock_guard lock(mutex_);
        files_ = files;
        std::string manifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\n";
        for (const std::string& entry : entries)
            manifest += entry + "\r\n";
        if (checks) {
            manifest += "[UpdateFileHashes]\r\n";
            for (const std::string& entry : entries) {
                const std::string& content = files.at(Served(entry));
                manifest += FileCheckLine(NarrowString(entry),
                                          {static_cast<std::int64_t>(content.size()), HashOf(content)})
                                .Bytes() +
                            "\r\n";
            }
        }
        files_["Resources/KVT.ini"] = manifest;
    }

    // Lets the answers that wait for it go.
    void Release()
    {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    bool ReleasedUnlocked() const { return released_; }

    // Replaces or adds a file without touching the manifest.
    void Put(const std::string& path, const std::string& content)
    {
        const std::lock_guard lock(mutex_);
        files_[path] = content;
    }

    // Runs in the connection's thread before a path is answered: may wait
    // with WaitUntil.
    void BeforeAnswer(std::function<void(const std::string& path)> hook)
    {
        const std::lock_guard lock(mutex_);
        beforeAnswer_ = std::move(hook);
    }

    // Waits, at most a few seconds, until what holds holds; false when it
    // never did.
    bool WaitUntil(const std::function<bool()>& holds, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return stopping_ || holds(); });
    }

    // The paths answered so far, in order (called under WaitUntil's lock or
    // after the run).
    const std::vector<std::string>& AnsweredUnlocked() const { return answered_; }
    std::vector<std::string> Answered() const
    {
        const std::lock_guard lock(mutex_);
        return answered_;
    }
    std::vector<std::string> Asked() const
    {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    int MostOutstanding() const
    {
        const std::lock_guard lock(mutex_);
        return mostOutstanding_;
    }
    int MostOutstandingFor(const std::string& path) const
    {
        const std::lock_guard lock(mutex_);
        const auto found = mostOutstandingFor_.find(path);
        return found == mostOutstandingFor_.end() ? 0 : found->second;
    }
    int HeldUnlocked() const { return held_; }
    const std::vector<std::string>& AskedUnlocked() const { return asked_; }
    int Connections() const { return server_.Connections(); }
    int Port() const { return server_.Port(); }
    std::vector<std::string> RequestHeads() const { return server_.Requests(); }
    void ForgetRequests()
    {
        const std::lock_guard lock(mutex_);
        asked_.clear();
        answered_.clear();
        mostOutstanding_ = 0;
        mostOutstandingFor_.clear();
    }

    // The path below the product's folder that an entry is served at.
    static std::string Served(const std::string& entry)
    {
        std::string path = entry;
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

private:
    void Serve(RawConnection& connection)
    {
        bool ignored = false;
        {
            std::lock_guard lock(mutex_);
            const bool refused = behaviour_.refuseSecond && open_ > 0;
            if (refused)
                return;
            if (behaviour_.ignoreSecond && open_ > 0) {
                ignored = true;
            } else {
                ++open_;
            }
        }
        if (ignored) {
            connection.WaitForClose();
            return;
        }
        for (;;) {
            const std::string request = connection.ReadRequest();
            if (request.empty())
                break;
            const std::string prefix = "GET /Updates/KVT/";
            const std::size_t end = request.find(' ', prefix.size());
            const std::string path = request.rfind(prefix, 0) == 0 ? request.substr(prefix.size(), end - prefix.size())
                                                                   : std::string();
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(mutex_);
                asked_.push_back(path);
                mostOutstanding_ = std::max(mostOutstanding_, ++outstanding_);
                int& forPath = outstandingFor_[path];
                mostOutstandingFor_[path] = std::max(mostOutstandingFor_[path], ++forPath);
                hook = beforeAnswer_;
            }
            changed_.notify_all();
            if (hook)
                hook(path);
            if (behaviour_.holdBodies && path.rfind("f", 0) == 0) {
                std::string content;
                {
                    std::lock_guard lock(mutex_);
                    content = files_[path];
                }
                {
                    std::lock_guard lock(mutex_);
                    ++held_;
                }
                const std::string whole = RawAnswer("200 OK", content);
                connection.Send(std::string_view(whole).substr(0, whole.size() - content.size() / 2));
                connection.WaitForClose();
                {
                    std::lock_guard lock(mutex_);
                    --held_;
                }
                changed_.notify_all();
                break;
            }
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                const auto found = files_.find(path);
                const std::string close = behaviour_.closeAfterEach ? "Connection: close\r\n" : "";
                answer = found == files_.end() ? RawAnswer("404 Not Found", "", close)
                                               : RawAnswer("200 OK", found->second, close);
                --outstanding_;
                --outstandingFor_[path];
                answered_.push_back(path);
            }
            changed_.notify_all();
            if (!connection.Send(answer) || behaviour_.closeAfterEach)
                break;
        }
        {
            std::lock_guard lock(mutex_);
            --open_;
        }
        changed_.notify_all();
    }

    Behaviour behaviour_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> files_;
    std::function<void(const std::string&)> beforeAnswer_;
    std::vector<std::string> asked_;
    std::vector<std::string> answered_;
    int outstanding_ = 0;
    int mostOutstanding_ = 0;
    std::map<std::string, int> outstandingFor_;
    std::map<std::string, int> mostOutstandingFor_;
    int open_ = 0;
    // Answers held half sent, whose connection the client has not closed.
    int held_ = 0;
    bool released_ = false;
    bool stopping_ = false;
    RawHttpServer server_;
};

// Stands in for the window: a downloader over the platform's transfer, the
// log, the files placed in order.
class Host : public InstallProgress, public InstallHost {
public:
    using Pulse = std::function<bool(const Host&)>;

    Host(HttpTransfer& http, FileSystem& files, const fs::path& destination, int port, Pulse pulse = {})
        : downloader(http, files, *this), destination_(destination), site_("www.127.0.0.1:" + std::to_string(port)),
          pulse_(std::move(pulse))
    {
    }

    std::u16string DestinationText() const override { return Utf8ToUtf16(destination_.string()); }
    std::u16string SiteAddressText() const override { return Utf8ToUtf16(site_); }
    NarrowString ProductKey() const override { return NarrowString("KVT"); }
    bool RunAfterInstall() const override { return false; }
    void ClearLog() override { log.clear(); }
    void AddLog(const NarrowString& message) override { log.push_back(ToUtf8(message)); }
    void ProcessMessages() override {}
    // The downloader says which way DownloadFile put the file in place.
    void FilePlaced() override { told_ = false; }
    void FileUnchanged(std::uint64_t) override { told_ = true; }
    void SetCancelCaption(const NarrowString&) override {}
    void ShellOpen(const NarrowString&) override {}
    void OpenDestinationFolder() override {}
    void CloseWindow() override {}

    std::int64_t ReceivedBytes() const { return downloader.ReceivedBytes(); }

    // The run's downloader: its log lines and progress go to the host, and
    // each file it puts in place is noted.
    class Placing : public Downloader {
    public:
        Placing(HttpTransfer& http, FileSystem& files, Host& host)
            : Downloader(
                  http, files, [&host](const NarrowString& line) { host.AddLog(line); },
                  DownloaderOptions{kMaxDownloadBytes, [&host] { return !host.pulse_ || host.pulse_(host); }, &host}),
              host_(host)
        {
        }
        int DownloadFile(const NarrowString& url, const NarrowString& localPath, const FileCheck* check) override
        {
            host_.told_.reset();
            const int result = Downloader::DownloadFile(url, localPath, check);
            if (host_.told_)
                host_.placed.push_back((*host_.told_ ? "= " : "+ ") + localPath.Bytes());
            return result;
        }

    private:
        Host& host_;
    };

    Placing downloader;
    std::vector<std::string> log;
    std::vector<std::string> placed;

private:
    fs::path destination_;
    std::string site_;
    Pulse pulse_;
    std::optional<bool> told_;  // unchanged: true; received and placed: false
};

// What a run came to.
struct Outcome {
    FailureCategory reason = FailureCategory::kNone;
    // What the run raised (PlatformError), if anything.
    std::string raised;
    std::vector<std::string> log;
    std::vector<std::string> placed;
    std::vector<std::string> tree;
    std::int64_t received = 0;
};

class FilesInFlightTest : public ::testing::Test {
protected:
    FilesInFlightTest()
    {
        top_ = fs::temp_directory_path() / ("files-in-flight-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(top_);
    }
    ~FilesInFlightTest() override
    {
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }

    // One installation into a destination of its own (name), with the
    // limits given; before, the destination holds what `before` says.
    Outcome Install(Site& site, const std::string& name, TransferLimits limits,
                    const std::map<std::string, std::string>& before = {}, Host::Pulse pulse = {},
                    const TransferTimeouts& timeouts = {})
    {
        const fs::path destination = (top_ / name).make_preferred();
        for (const auto& [path, content] : before)
            WriteAll(destination / path, content);
        PlatformTransferOptions options;
        options.timeouts = timeouts;
        PlatformTransfer http(options, limits);
        Host host(http, *disk_, destination, site.Port(), std::move(pulse));
        Outcome outcome;
        try {
            outcome.reason = RunInstall(host, host.downloader, *disk_).category;
        } catch (const PlatformError& error) {
            outcome.raised = error.what();
            const std::size_t at = outcome.raised.find(destination.string());
            if (at != std::string::npos)
                outcome.raised.replace(at, destination.string().size(), "<dest>");
        }
        // The destination's own name out of the lines, so that two runs
        // compare.
        for (std::string line : host.log) {
            const std::string prefix = destination.string();
            const std::size_t at = line.find(prefix);
            if (at != std::string::npos)
                line.replace(at, prefix.size(), "<dest>");
            outcome.log.push_back(line);
        }
        for (std::string line : host.placed) {
            line.replace(2, destination.string().size(), "<dest>");
            outcome.placed.push_back(line);
        }
        outcome.tree = Tree(destination);
        outcome.received = host.ReceivedBytes();
        return outcome;
    }

    fs::path top_;
    LocalFileSystem files_;
    // The file system that Install runs on.
    FileSystem* disk_ = &files_;
};

constexpr TransferLimits kOneAtATime{1, 1};
constexpr TransferLimits kSideBySide{8, 8};

std::vector<std::string> Numbered(int count)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= count; ++i)
        entries.push_back("f" + std::to_string(i) + ".txt");
    return entries;
}

std::map<std::string, std::string> ContentOf(const std::vector<std::string>& entries)
{
    std::map<std::string, std::string> files;
    for (const std::string& entry : entries)
        files[Site::Served(entry)] = "content of " + entry;
    return files;
}

TEST_F(FilesInFlightTest, LaterFilesAnsweredFirstArePlacedAndLoggedInOrder)
{
    const std::vector<std::string> entries = Numbered(8);
    std::map<std::string, std::string> files = ContentOf(entries);
    Site site;
    site.Publish(entries, files, true);
    const Outcome sequential = Install(site, "sequential", kOneAtATime);

    // f1 and f2 wait until f3 to f8 have been answered.
    site.ForgetRequests();
    site.BeforeAnswer([&](const std::string& path) {
        if (path == "f1.txt" || path == "f2.txt") {
            site.WaitUntil([&] {
                const std::vector<std::string>& answered = site.AnsweredUnlocked();
                return std::count_if(answered.begin(), answered.end(), [](const std::string& done) {
                           return done != "f1.txt" && done != "f2.txt" && done != "Resources/KVT.ini";
                       }) >= 6;
            });
        }
    });
    const Outcome overlapped = Install(site, "overlapped", kSideBySide);

    const std::vector<std::string> answered = site.Answered();
    ASSERT_GE(answered.size(), 9u);
    EXPECT_EQ(std::set<std::string>(answered.end() - 2, answered.end()), (std::set<std::string>{"f1.txt", "f2.txt"}))
        << "the later files were not asked for ahead";
    EXPECT_LE(site.MostOutstanding(), 8);
    EXPECT_EQ(overlapped.reason, FailureCategory::kNone);
    EXPECT_EQ(overlapped.log, sequential.log);
    EXPECT_EQ(overlapped.placed, sequential.placed);
    EXPECT_EQ(overlapped.tree, sequential.tree);
    for (const std::string& entry : entries)
        EXPECT_EQ(ReadAll(top_ / "overlapped" / entry), files[entry]);
    std::int64_t bodies = 0;
    for (const auto& [path, content] : files)
        bodies += static_cast<std::int64_t>(content.size());
    EXPECT_EQ(overlapped.received, bodies);
}

// The local disk, telling which threads read files.
class ReadWatchingFileSystem : public LocalFileSystem {
public:
    bool ReadInPieces(const NarrowString& path, const PieceSink& sink) const override
    {
        {
            const std::lock_guard lock(mutex_);
            readers_.insert(std::this_thread::get_id());
        }
        return LocalFileSystem::ReadInPieces(path, sink);
    }
    std::set<std::thread::id> Readers() const
    {
        const std::lock_guard lock(mutex_);
        return readers_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::set<std::thread::id> readers_;
};

TEST_F(FilesInFlightTest, UnchangedFilesAreHashedAheadOnThreadsOfTheirOwn)
{
    const std::vector<std::string> entries = Numbered(8);
    std::map<std::string, std::string> files;
    for (const std::string& entry : entries)
        files[entry] = std::string(300 * 1024, entry[1]);
    Site site;
    site.Publish(entries, files, true);
    // f4 has changed since it was placed.
    std::map<std::string, std::string> before = files;
    before["f4.txt"] = std::string(300 * 1024, 'x');
    const fs::path destination = (top_ / "dest").make_preferred();
    for (const auto& [path, content] : before)
        WriteAll(destination / path, content);

    ReadWatchingFileSystem disk;
    PlatformTransfer http(PlatformTransferOptions{}, kSideBySide);
    Host host(http, disk, destination, site.Port());
    EXPECT_EQ(RunInstall(host, host.downloader, disk).category, FailureCategory::kNone);

    std::vector<std::string> placed;
    for (const std::string& entry : entries)
        placed.push_back((entry == "f4.txt" ? "+ " : "= ") + (destination / entry).string());
    EXPECT_EQ(host.placed, placed);
    EXPECT_EQ(site.Asked(), (std::vector<std::string>{"Resources/KVT.ini", "f4.txt"}));
    EXPECT_EQ(ReadAll(destination / "f4.txt"), files["f4.txt"]);
    const std::set<std::thread::id> readers = disk.Readers();
    EXPECT_GT(readers.size(), 1u);
    EXPECT_TRUE(std::any_of(readers.begin(), readers.end(),
                            [](std::thread::id reader) { return reader != std::this_thread::get_id(); }));
}

struct FailureCase {
    const char* name;
    bool checks;
};

class FailureTest : public FilesInFlightTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FileThreeOfTenFailsAfterTheLaterOnesArrived)
{
    const std::vector<std::string> entries = Numbered(10);
    std::map<std::string, std::string> files = ContentOf(entries);
    Site site;
    site.Publish(entries, files, GetParam().checks);
    // f3 comes empty, which fails it.
    site.Put("f3.txt", "");
    const std::map<std::string, std::string> before{{"f5.txt", "old five"}};
    const Outcome sequential = Install(site, "sequential", kOneAtATime, before);

    // f3 is answered only once the bodies of f4 to f10 have arrived, as the
    // downloader counts them.
    site.ForgetRequests();
    Site* const served = &site;
    site.BeforeAnswer([served](const std::string& path) {
        if (path == "f3.txt")
            served->WaitUntil([served] { return served->ReleasedUnlocked(); });
    });
    std::int64_t allButThree = 0;
    for (const auto& [path, content] : files)
        allButThree += path == "f3.txt" ? 0 : static_cast<std::int64_t>(content.size());
    constexpr TransferLimits kTenAtOnce{10, 10};
    const Outcome outcome = Install(site, "dest", kTenAtOnce, before, [&](const Host& host) {
        if (host.ReceivedBytes() >= allButThree)
            site.Release();
        return true;
    });

    EXPECT_EQ(site.Answered().back(), "f3.txt") << "f4 to f10 were not asked for ahead";
    EXPECT_EQ(outcome.reason, FailureCategory::kUnexpectedAnswer);
    EXPECT_EQ(outcome.log, sequential.log);
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_EQ(outcome.log.back(), "Ошибка при получении файла - " + InDest("f3.txt"));
    EXPECT_EQ(outcome.placed, (std::vector<std::string>{"+ " + InDest("f1.txt"), "+ " + InDest("f2.txt")}));
    // The disk is the sequential run's, and beside it the parts of the
    // checked files received whole, with their labels.
    EXPECT_EQ(Visible(outcome.tree), sequential.tree);
    const fs::path dest = top_ / "dest";
    EXPECT_EQ(ReadAll(dest / "f5.txt"), "old five");
    for (int i = 4; i <= 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        const std::optional<KeptPart> kept = files_.FindKeptPart(NarrowString((dest / name).string()));
        EXPECT_EQ(kept.has_value(), GetParam().checks) << name;
        if (kept) {
            EXPECT_EQ(ReadAll(kept->path.Bytes()), files[name]);
        }
    }
    if (!GetParam().checks) {
        EXPECT_EQ(outcome.tree, sequential.tree);
        return;
    }

    // The next run places the kept parts without asking for them again.
    site.Put("f3.txt", files["f3.txt"]);
    site.ForgetRequests();
    site.BeforeAnswer({});
    const Outcome again = Install(site, "dest", kTenAtOnce);
    EXPECT_EQ(again.reason, FailureCategory::kNone);
    for (int i = 1; i <= 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(ReadAll(dest / name), files[name]) << name;
    }
    EXPECT_EQ(site.Asked(), (std::vector<std::string>{"Resources/KVT.ini", "f3.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Checks, FailureTest,
                         ::testing::Values(FailureCase{"Checked", true}, FailureCase{"Unchecked", false}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(FilesInFlightTest, CancelEndsEveryTransferInFlightAndKeepsTheOldContent)
{
    const std::vector<std::string> entries = Numbered(6);
    std::map<std::string, std::string> files;
    for (const std::string& entry : entries)
        files[entry] = std::string(64 * 1024, 'n');
    Site site(Behaviour{false, false, true});
    site.Publish(entries, files, true);
    std::map<std::string, std::string> before;
    for (const std::string& entry : entries)
        before[entry] = "old " + entry;

    // Cancelled once four transfers are in flight.
    constexpr TransferLimits kFour{4, 4};
    const Outcome outcome = Install(site, "dest", kFour, before,
                                    [&](const Host&) { return site.MostOutstanding() < 4; });

    EXPECT_EQ(outcome.reason, FailureCategory::kCancelled);
    EXPECT_EQ(site.MostOutstanding(), 4);
    EXPECT_EQ(outcome.log.back(), "Ошибка при получении файла - " + InDest("f1.txt"));
    EXPECT_TRUE(outcome.placed.empty());
#if !defined(_WIN32)
    // The client closed the connection of every answer in flight. (Wine
    // closes a socket whose read blocks only once the read gives up.)
    EXPECT_TRUE(site.WaitUntil([&] { return site.HeldUnlocked() == 0; }));
#endif
    for (const std::string& entry : entries)
        EXPECT_EQ(ReadAll(top_ / "dest" / entry), "old " + entry);
}

// A wrapper that offers only Get: the downloader then fetches one file after
// the other through it, as it always has.
class GetOnly : public HttpTransfer {
public:
    explicit GetOnly(HttpTransfer& http) : http_(http) {}
    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override
    {
        return http_.Get(request, receiver);
    }

private:
    HttpTransfer& http_;
};

TEST_F(FilesInFlightTest, BothLimitsAtOneAskAsOneFileAfterTheOther)
{
    const std::vector<std::string> entries = Numbered(5);
    const std::map<std::string, std::string> files = ContentOf(entries);
    Site site;
    site.Publish(entries, files, true);
    // A file in place, not asked for, and one changed since it was placed.
    const std::map<std::string, std::string> before{{"f2.txt", files.at("f2.txt")}, {"f4.txt", "old"}};
    const Outcome sideBySide = Install(site, "first", kOneAtATime, before);
    ASSERT_EQ(sideBySide.reason, FailureCategory::kNone);
    EXPECT_EQ(site.MostOutstanding(), 1);
    EXPECT_EQ(site.Connections(), 1);
    const std::vector<std::string> heads = site.RequestHeads();

    PlatformTransfer platform;
    GetOnly getOnly(platform);
    const fs::path second = (top_ / "second").make_preferred();
    for (const auto& [path, content] : before)
        WriteAll(second / path, content);
    Host host(getOnly, files_, second, site.Port());
    EXPECT_EQ(RunInstall(host, host.downloader, files_).category, FailureCategory::kNone);
    const std::vector<std::string> all = site.RequestHeads();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(heads.size()), all.end()), heads);
}

// Files fetched ahead into folders of their own, dropped when an earlier
// file fails, leave no folder the sequential run would not have made.
TEST_F(FilesInFlightTest, FilesDroppedTakeTheFoldersTheyMadeAway)
{
    // Twelve folders deep: more than are looked for one at a time.
    const std::string farDown = "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\f6.txt";
    const std::vector<std::string> entries{"f1.txt", "f2.txt", "f3.txt", "sub\\f4.txt", "deep\\er\\f5.txt", farDown};
    std::map<std::string, std::string> files = ContentOf(entries);
    files.erase("f3.txt");  // answered 404
    Site site;
    site.Publish(entries, files, false);
    const Outcome sequential = Install(site, "sequential", kOneAtATime);
    ASSERT_EQ(sequential.reason, FailureCategory::kServerStatus);
    // The missing file's answer waits until the files after it have come.
    site.BeforeAnswer([&](const std::string& path) {
        if (path == "f3.txt") {
            site.WaitUntil([&] {
                const std::vector<std::string>& answered = site.AnsweredUnlocked();
                return std::find(answered.begin(), answered.end(), "deep/er/f5.txt") != answered.end() &&
                       std::find(answered.begin(), answered.end(), "sub/f4.txt") != answered.end() &&
                       std::find(answered.begin(), answered.end(), "a/b/c/d/e/f/g/h/i/j/k/l/f6.txt") != answered.end();
            });
        }
    });

    const Outcome overlapped = Install(site, "overlapped", kSideBySide);

    EXPECT_EQ(overlapped.reason, sequential.reason);
    EXPECT_EQ(overlapped.log, sequential.log);
    EXPECT_EQ(overlapped.tree, sequential.tree);
}

struct SameTargetCase {
    const char* name;
    std::vector<std::string> entries;
    std::map<std::string, std::string> files;
    // The path asked for twice, never at once.
    std::string twice;
};

class SameTargetTest : public FilesInFlightTest, public ::testing::WithParamInterface<SameTargetCase> {};

TEST_P(SameTargetTest, FetchedOneAfterTheOtherAsToday)
{
    Site site;
    site.Publish(GetParam().entries, GetParam().files, true);
    const Outcome sequential = Install(site, "sequential", kOneAtATime);
    site.ForgetRequests();
    // The first answer for the path waits until b.txt, listed after it, has
    // been asked for: a second request for the path made beside it would
    // overlap it.
    bool first = true;
    bool overlapping = false;
    site.BeforeAnswer([&](const std::string& path) {
        if (path == GetParam().twice && first) {
            first = false;
            overlapping = site.WaitUntil([&] {
                const std::vector<std::string>& asked = site.AskedUnlocked();
                return std::find(asked.begin(), asked.end(), "b.txt") != asked.end();
            });
        }
    });
    const Outcome overlapped = Install(site, "overlapped", kSideBySide);

    EXPECT_EQ(overlapped.reason, sequential.reason);
    EXPECT_EQ(overlapped.raised, sequential.raised);
    EXPECT_EQ(overlapped.log, sequential.log);
    EXPECT_EQ(Visible(overlapped.tree), sequential.tree);
    EXPECT_TRUE(overlapping);
    EXPECT_EQ(site.MostOutstandingFor(GetParam().twice), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SameTargetTest,
    ::testing::Values(SameTargetCase{"ListedTwice",
                                     {"a.txt", "b.txt", "a.txt", "c.txt"},
                                     {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}},
                                     "a.txt"},
                      SameTargetCase{"TwoSpellingsOfOneFile",
                                     {"sub\\a.txt", "b.txt", "sub/a.txt", "c.txt"},
                                     {{"sub/a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}},
                                     "sub/a.txt"},
                      SameTargetCase{"AFileAndAFolderOfItsName",
                                     {"sub", "b.txt", "sub\\a.txt", "c.txt"},
                                     {{"sub", "s"}, {"sub/a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}},
                                     "sub"}),
    [](const ::testing::TestParamInfo<SameTargetCase>& info) { return std::string(info.param.name); });

// Entries that spell one file two ways ("sub\\a.txt" and "sub\\\\a.txt"; the
// server holds them as two files) are fetched one after the other: the file
// ends with the content the later listing gives it, as in the sequential run,
// and neither listing is taken for one already in place.
TEST_F(FilesInFlightTest, AnEmptyPartSpellsTheSameFileAsItsNeighbour)
{
    Site site;
    site.Publish({"sub\\a.txt", "b.txt", "sub\\\\a.txt", "c.txt"},
                 {{"sub/a.txt", "AAAA"}, {"sub//a.txt", "BBBB"}, {"b.txt", "b"}, {"c.txt", "c"}}, true);
    const std::map<std::string, std::string> before{{"sub/a.txt", "BBBB"}};
    const Outcome sequential = Install(site, "sequential", kOneAtATime, before);
    ASSERT_EQ(sequential.reason, FailureCategory::kNone);
    site.ForgetRequests();
    // The first listing's answer waits until c.txt, listed after the second,
    // has been asked for: were the second announced beside the first, it
    // would be judged against the old content by then.
    site.BeforeAnswer([&](const std::string& path) {
        if (path == "sub/a.txt") {
            site.WaitUntil(
                [&] {
                    const std::vector<std::string>& asked = site.AskedUnlocked();
                    return std::find(asked.begin(), asked.end(), "c.txt") != asked.end();
                },
                std::chrono::seconds(1));
        }
    });

    const Outcome overlapped = Install(site, "overlapped", kSideBySide, before);

    EXPECT_EQ(overlapped.reason, sequential.reason);
    EXPECT_EQ(overlapped.raised, sequential.raised);
    EXPECT_EQ(overlapped.log, sequential.log);
    EXPECT_EQ(ReadAll(top_ / "overlapped" / "sub" / "a.txt"), "BBBB");
    EXPECT_EQ(ReadAll(top_ / "sequential" / "sub" / "a.txt"), "BBBB");
}

struct ServerCase {
    const char* name;
    Behaviour behaviour;
};

class ServerTest : public FilesInFlightTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerTest, EveryFileArrivesAsOneAfterTheOther)
{
    const std::vector<std::string> entries = Numbered(12);
    const std::map<std::string, std::string> files = ContentOf(entries);
    Site site(GetParam().behaviour);
    site.Publish(entries, files, true);
    // A connection left unanswered stalls in seconds, not a minute; long
    // enough that a busy machine never stalls an answered one.
    TransferTimeouts timeouts;
    if (GetParam().behaviour.ignoreSecond) {
        timeouts.connect = std::chrono::seconds(3);
        timeouts.stallTime = std::chrono::seconds(3);
    }
    const Outcome sequential = Install(site, "sequential", kOneAtATime, {}, {}, timeouts);
    ASSERT_EQ(sequential.reason, FailureCategory::kNone);
    // The first file's answer waits a while, so that the files beside it go
    // out on connections of their own.
    if (GetParam().behaviour.ignoreSecond) {
        const int before = site.Connections();
        site.BeforeAnswer([&site, before](const std::string& path) {
            if (path == "f1.txt")
                site.WaitUntil([&] { return site.Connections() >= before + 2; }, std::chrono::seconds(2));
        });
    }

    const Outcome overlapped = Install(site, "overlapped", kSideBySide, {}, {}, timeouts);
    EXPECT_EQ(overlapped.reason, FailureCategory::kNone);
    EXPECT_EQ(overlapped.log, sequential.log);
    EXPECT_EQ(overlapped.tree, sequential.tree);
    for (const std::string& entry : entries)
        EXPECT_EQ(ReadAll(top_ / "overlapped" / entry), files.at(entry));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerTest,
                         ::testing::Values(ServerCase{"ClosingAfterEveryAnswer", {true, false, false}},
                                           ServerCase{"RefusingASecondConnection", {false, true, false}},
                                           ServerCase{"LeavingASecondConnectionUnanswered",
                                                      {false, false, false, true}}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// A file whose request went out beside the others and is never answered,
// while the others come and go long before it times out, was in flight
// beside them: it is asked for once more, alone.
TEST_F(FilesInFlightTest, AFileLeftUnansweredWhileOthersCameAndWentIsAskedForAgainAlone)
{
    const std::vector<std::string> entries = Numbered(8);
    const std::map<std::string, std::string> files = ContentOf(entries);
    Site site;
    site.Publish(entries, files, true);
    // The first request for f1 is answered only once f1 has been asked for
    // again, on a connection the client has closed by then.
    site.BeforeAnswer([&site](const std::string& path) {
        if (path == "f1.txt") {
            site.WaitUntil([&site] {
                const std::vector<std::string>& asked = site.AskedUnlocked();
                return std::count(asked.begin(), asked.end(), "f1.txt") >= 2;
            });
        }
    });
    TransferTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(2);
    timeouts.stallTime = std::chrono::seconds(2);

    const Outcome outcome = Install(site, "dest", kSideBySide, {}, {}, timeouts);

    EXPECT_EQ(outcome.reason, FailureCategory::kNone);
    const std::vector<std::string> asked = site.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "f1.txt"), 2);
    // Again once every other file had come.
    EXPECT_EQ(asked.size(), entries.size() + 2);
    EXPECT_EQ(asked.back(), "f1.txt");
    EXPECT_GT(site.MostOutstanding(), 1) << "f1 was never in flight beside the others";
    for (const std::string& entry : entries)
        EXPECT_EQ(ReadAll(top_ / "dest" / entry), files.at(entry));
}

// A full disk with files in flight -----------------------------------------

// Ten files of `size` bytes each: version 2 published on the site, version 1
// in place in destination, a byte shorter, so that none is hashed in place
// and all go out at once. Returns version 2.
std::map<std::string, std::string> TenFilesChanged(Site& site, const fs::path& destination, std::size_t size)
{
    const std::vector<std::string> entries = Numbered(10);
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        files[entries[i]] = std::string(size, static_cast<char>('A' + i));
        WriteAll(destination / entries[i], std::string(size - 1, static_cast<char>('a' + i)));
    }
    site.Publish(entries, files, true);
    return files;
}

class FillingDiskTest : public FilesInFlightTest {
protected:
    // Installs with eight files in flight on disk; f1 is answered only once
    // a write of the files beside it has failed, which fills the disk first.
    Outcome InstallOnAFillingDisk(Site& site, const std::string& name, testing::QuotaFileSystem& disk)
    {
        site.BeforeAnswer([&disk](const std::string& path) {
            for (int wait = 0; path == "f1.txt" && !disk.WriteFailed() && wait < 1000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        disk_ = &disk;
        return Install(site, name, kSideBySide);
    }

    // The run ended with version 2 in place and nothing hidden left. It met
    // a full disk with parts of several files open at once, began a part of
    // a file it had begun before once more, and from there on received every
    // file alone, in order.
    static void ExpectUpdatedOneAtATime(const Outcome& outcome, const testing::QuotaFileSystem& disk,
                                        const fs::path& destination, const std::map<std::string, std::string>& files)
    {
        EXPECT_EQ(outcome.reason, FailureCategory::kNone) << outcome.raised;
        for (const auto& [entry, content] : files)
            EXPECT_TRUE(ReadAll(destination / entry) == content) << entry;
        EXPECT_EQ(Visible(outcome.tree), outcome.tree);

        const std::vector<testing::QuotaFileSystem::Created> created = disk.CreatedParts();
        std::set<std::string> seen;
        std::size_t again = 0;
        while (again < created.size() && seen.insert(created[again].target).second)
            ++again;
        ASSERT_LT(again, created.size()) << "no part was begun twice";
        EXPECT_TRUE(std::any_of(created.begin(), created.begin() + static_cast<std::ptrdiff_t>(again),
                                [](const testing::QuotaFileSystem::Created& part) { return part.openAtOnce > 1; }))
            << "the files were never received side by side";
        std::vector<std::string> after;
        for (std::size_t i = again; i < created.size(); ++i) {
            after.push_back(fs::path(created[i].target).filename().string());
            EXPECT_EQ(created[i].openAtOnce, 1u) << after.back() << " was not received alone";
        }
        const std::vector<std::string> entries = Numbered(10);
        EXPECT_EQ(after,
                  std::vector<std::string>(std::find(entries.begin(), entries.end(), after.front()), entries.end()));
    }
};

struct FullDiskCase {
    const char* name;
    // Whole parts of version 2 of f2 to f4, kept with their labels by an
    // earlier run, take up the room for three files.
    bool keptParts;
};

class FullDiskTest : public FillingDiskTest, public ::testing::WithParamInterface<FullDiskCase> {};

// Version 1 in place and room for three more files: the update fits one file
// at a time, but not with eight in flight.
TEST_P(FullDiskTest, AnUpdateThatFitsOneFileAtATimeEnds)
{
    constexpr std::size_t kSize = 256 * 1024;
    // Room for the manifest, less than a file.
    constexpr std::int64_t kSpare = 16 * 1024;
    Site site;
    const fs::path destination = (top_ / "dest").make_preferred();
    const std::map<std::string, std::string> files = TenFilesChanged(site, destination, kSize);
    testing::QuotaFileSystem disk(destination, static_cast<std::int64_t>(13 * kSize) + kSpare);
    if (GetParam().keptParts) {
        for (const std::string name : {"f2.txt", "f3.txt", "f4.txt"}) {
            const std::string& content = files.at(name);
            const PartNames names = PartNamesFor(NarrowString((destination / name).string()));
            WriteAll(ToUtf8(names.part), content);
            WriteAll(ToUtf8(names.label), std::to_string(content.size()) + " " + HashOf(content));
        }
        ASSERT_LT(disk.Free(), static_cast<std::int64_t>(kSize));
    }

    const Outcome outcome = InstallOnAFillingDisk(site, "dest", disk);

    ExpectUpdatedOneAtATime(outcome, disk, destination, files);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest,
                         ::testing::Values(FullDiskCase{"RoomForThreeFiles", false},
                                           FullDiskCase{"RoomTakenByPartsKeptForLaterFiles", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.name);
                         });

#if !defined(_WIN32)
// A tmpfs of its own at a folder, unmounted however the test ends.
class ScopedTmpfs {
public:
    ScopedTmpfs(const fs::path& at, std::int64_t bytes) : at_(at)
    {
        fs::create_directories(at_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        error_ = errno;
    }
    ~ScopedTmpfs()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Error() const { return std::strerror(error_); }

private:
    fs::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

// The same on a real disk that fills: a tmpfs of 13 MiB and a little more,
// ten files of 1 MiB.
TEST_F(FillingDiskTest, AnUpdateThatFitsOneFileAtATimeEndsOnASmallTmpfs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs takes root";
    constexpr std::size_t kSize = 1024 * 1024;
    const fs::path destination = top_ / "small";
    const ScopedTmpfs small(destination, static_cast<std::int64_t>(13 * kSize) + 64 * 1024);
    if (!small.Mounted())
        GTEST_SKIP() << "no tmpfs could be mounted: " << small.Error();
    Site site;
    const std::map<std::string, std::string> files = TenFilesChanged(site, destination, kSize);
    struct statvfs facts {};
    ASSERT_EQ(statvfs(destination.c_str(), &facts), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
    ASSERT_GE(free, 3 * kSize);
    ASSERT_LT(free, 4 * kSize);

    // Without a quota of its own: the tmpfs fills.
    testing::QuotaFileSystem disk(destination);
    const Outcome outcome = InstallOnAFillingDisk(site, "small", disk);

    ExpectUpdatedOneAtATime(outcome, disk, destination, files);
}
#endif

}  // namespace
}  // namespace installer
