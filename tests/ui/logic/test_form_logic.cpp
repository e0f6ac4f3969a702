// The window's logic without a toolkit: what the Qt window's tests cannot
// see from outside.

#include "tests/ui/logic/fake_form_view.h"
#include "ui/logic/branding.h"
#include "ui/logic/build_config.h"
#include "ui/logic/design.h"
#include "ui/logic/error_text.h"
#include "ui/logic/failure_text.h"
#include "ui/logic/log_file.h"
#include "ui/logic/shell.h"
#include "ui/logic/view_log.h"

#include "engine/activity_log.h"
#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/sha256.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <winerror.h>
#endif

using namespace installer;
using namespace installer::test;

namespace {

struct BrandingCase {
    const char* name;
    const char* key;
    std::u16string memo;
    std::u16string branded;
    int writes;  // the memo is written only by a pass that changes its text
};

void PrintTo(const BrandingCase& c, std::ostream* os) { *os << c.name; }

class BrandingTest : public testing::TestWithParam<BrandingCase> {};

TEST_P(BrandingTest, EachPassGoesThroughTheNarrowStringAndWritesOnlyAChange)
{
    const BrandingCase& c = GetParam();
    FakeFormView view;
    view.memo = c.memo;
    BrandTexts(NarrowString(c.key), {NarrowString("www.example.org"), NarrowString("krobit@example.org")}, view);
    EXPECT_EQ(view.memo, c.branded);
    EXPECT_EQ(view.memoWrites, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, BrandingTest,
    testing::Values(BrandingCase{"unknown_key", "Zed", u"Программа Krobit\r\nkrobit@example.org",
                                 u"Программа Zed\r\nkrobit@example.org", 1},
                    BrandingCase{"KVT_two_passes", "KVT", u"Программа Krobit\r\nkrobit@", u"Программа KVT\r\nKVT@", 2},
                    BrandingCase{"nothing_to_replace", "KVT", u"Программа\r\n", u"Программа\r\n", 0},
                    BrandingCase{"key_equal_to_the_word", "Krobit", u"Программа Krobit", u"Программа Krobit", 0},
                    // A letter outside the code page comes back as '?' from the first pass.
                    BrandingCase{"outside_the_code_page", "Krobit", u"日本 Krobit", u"?? Krobit", 1},
                    // Line breaks come back as CR LF, the memo's own form.
                    BrandingCase{"line_breaks", "Zed", u"Krobit\nA\rB", u"Zed\r\nA\r\nB", 1}),
    [](const testing::TestParamInfo<BrandingCase>& info) { return std::string(info.param.name); });

// The run-after-install box after branding: the maker's default (RUN_AFTER_INSTALL)
// for a key without a row of the table; a row decides for its key (Tavrik
// ticks it, Plom and KVT leave it as designed, unticked).
TEST(RunAfterInstallTest, TheBoxFollowsTheMakersDefaultWhereNoRowDecides)
{
    struct Case {
        const char* key;
        bool makerDefault;
        bool ticked;
    };
    for (const Case& c :
         {Case{"Zed", false, false}, Case{"Zed", true, true}, Case{"kvt", true, true}, Case{"Tavrik", false, true},
          Case{"Tavrik", true, true}, Case{"Plom", true, false}, Case{"KVT", true, false}, Case{"KVT", false, false}}) {
        FakeFormView view;
        BrandTexts(NarrowString(c.key), {NarrowString("www.example.org"), NarrowString("krobit@example.org")},
                   c.makerDefault, view);
        EXPECT_EQ(view.runAfterInstall, c.ticked) << c.key << " / " << c.makerDefault;
    }
    // This build's default (off) when none is given.
    FakeFormView view;
    BrandTexts(NarrowString("Zed"), {NarrowString("www.example.org"), NarrowString("krobit@example.org")}, view);
    EXPECT_EQ(view.runAfterInstall, kRunAfterInstall);
}

// The caption names the build's own product by its display name; a window
// given another key names that key.
TEST(CaptionNameTest, DisplayNameOnlyForTheBuildsOwnKey)
{
    struct Case {
        const char* key;
        const char* display;
        const char* shown;
    };
    const NarrowString buildKey("Sova");
    for (const Case& c : {Case{"Sova", "Sova Notes", "Sova Notes"}, Case{"Sova", "", "Sova"},
                          Case{"KVT", "Sova Notes", "KVT"}, Case{"sova", "Sova Notes", "sova"}}) {
        EXPECT_EQ(CaptionName(NarrowString(c.key), buildKey, NarrowString(c.display)), NarrowString(c.shown))
            << c.key << " / " << c.display;
    }
    const NarrowString cyrillic = Ansi("Сова");
    EXPECT_EQ(CaptionName(buildKey, buildKey, cyrillic), cyrillic);
}

// A clock that moves on by one millisecond at every reading.
class TickingClock : public Clock {
public:
    TDateTime Now() const override
    {
        now += 1.0 / 86'400'000;
        return now;
    }
    TDateTime UtcNow() const override { return 45000.5; }
    mutable TDateTime now = 45000.5;
};

// The log as it was before lines waited for a frame: each one appended at once.
class ImmediateView : public LogView {
public:
    int LineCount() const override { return static_cast<int>(lines.size()); }
    void Clear() override { lines.clear(); }
    void Add(const NarrowString& line) override { lines.push_back(ToUtf16(line)); }
    std::vector<std::u16string> lines;
};

// Frames are measured on a monotonic time that the test moves by hand.
struct ManualTime {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    MonotonicClock Clock()
    {
        return [this] { return now; };
    }
};

struct LimitCase {
    const char* name;
    int shownBefore;  // lines in the memo when the run begins writing
    int lines;        // lines written
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LogLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LogLimitTest, HoldsTheLinesThatAppendingEachAtOnceHeld)
{
    const LimitCase& c = GetParam();
    FakeFormView view;
    ImmediateView reference;
    for (int i = 0; i < c.shownBefore; ++i) {
        view.memoLines.push_back(u"before");
        reference.lines.push_back(u"before");
    }
    ManualTime time;
    ViewLog log(view, time.Clock());
    TickingClock clock, referenceClock;
    TDateTime last = clock.now, referenceLast = clock.now;

    for (int i = 0; i < c.lines; ++i) {
        const NarrowString message("line " + std::to_string(i));
        AddLog(log, last, clock, message);
        AddLog(reference, referenceLast, referenceClock, message);
        // A file takes a millisecond, and the workflow lets the window draw after each.
        time.now += std::chrono::milliseconds(1);
        log.ShowIfDue();
    }
    log.Show();

    EXPECT_EQ(view.memoLines, reference.lines);
    // Far fewer appends than lines: one per frame.
    EXPECT_LE(view.appends, c.lines / 30 + 2);
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, LogLimitTest,
                         testing::Values(LimitCase{"short_run", 0, 5}, LimitCase{"up_to_the_limit", 0, kMaxLogLines + 1},
                                         LimitCase{"one_past_the_limit", 0, kMaxLogLines + 2},
                                         LimitCase{"across_the_limit", 15, kMaxLogLines + 40},
                                         LimitCase{"memo_already_over_it", kMaxLogLines + 1, 3},
                                         LimitCase{"two_clears", 0, 2 * kMaxLogLines + 10}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(ViewLogTest, WaitingLinesAreShownTogetherOncePerFrame)
{
    FakeFormView view;
    ManualTime time;
    ViewLog log(view, time.Clock());
    log.Add(NarrowString("a"));
    log.Add(NarrowString("b"));
    EXPECT_EQ(log.LineCount(), 2);
    EXPECT_TRUE(view.memoLines.empty());

    log.ShowIfDue();  // nothing shown yet: due at once
    EXPECT_EQ(view.memoLines, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(view.appends, 1);

    log.Add(NarrowString("c"));
    time.now += kLogFrame - std::chrono::milliseconds(1);
    log.ShowIfDue();
    EXPECT_EQ(view.appends, 1);
    EXPECT_EQ(log.LineCount(), 3);
    time.now += std::chrono::milliseconds(1);
    log.ShowIfDue();
    EXPECT_EQ(view.appends, 2);
    EXPECT_EQ(view.memoLines.back(), u"c");

    // Shown on demand whatever the time; nothing waiting, nothing appended.
    log.Add(NarrowString("d"));
    log.Show();
    log.Show();
    EXPECT_EQ(view.appends, 3);

    // The workflow's own clear empties the memo at once and drops what waits.
    log.Add(NarrowString("e"));
    log.ClearNow();
    EXPECT_TRUE(view.memoLines.empty());
    EXPECT_EQ(log.LineCount(), 0);
    log.Show();
    EXPECT_TRUE(view.memoLines.empty());
}

class RecordingShell : public Shell {
public:
    void Open(const NarrowString& target) override
    {
        opened.push_back(target);
        if (fails)
            throw std::runtime_error("No file manager");
    }
    std::vector<NarrowString> opened;
    bool fails = false;
};

// The product's server folder in memory. The fetch of stalledPath numbered
// stalledFetch (from 1) stalls: it asks the receiver to keep going, as a
// transfer does about every 100 ms, moving the frame time on each time,
// until the receiver says no or `pulses` have passed. With a piece size,
// bodies come in pieces of it, a pulse 100 ms after each. A path among
// `failures` ends with that result before any answer.
class MemoryServer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override
    {
        const std::string path = request.address.substr(request.address.find("/Updates/KVT/") + 13);
        requests.push_back(path);
        addresses.push_back(request.address);
        if (path == stalledPath && ++fetches[path] == stalledFetch) {
            for (int i = 0; i < pulses; ++i) {
                time->now += std::chrono::milliseconds(30);
                if (!receiver.KeepGoing())
                    return {TransferStatus::kBroken, 200};
            }
        }
        if (const auto failure = failures.find(path); failure != failures.end())
            return failure->second;
        const auto file = files.find(path);
        if (file == files.end())
            return {TransferStatus::kNotOpened, 404};
        TransferHead head;
        head.status = 200;
        head.contentLength = static_cast<std::int64_t>(file->second.size());
        if (!receiver.Begin(head))
            return {TransferStatus::kBroken, 200};
        const std::string_view body = file->second;
        const std::size_t step = piece == 0 ? body.size() : piece;
        for (std::size_t at = 0; at < body.size(); at += step) {
            if (!receiver.Body(body.substr(at, step)))
                return {TransferStatus::kBroken, 200};
            if (piece != 0) {
                time->now += std::chrono::milliseconds(100);
                if (!receiver.KeepGoing())
                    return {TransferStatus::kBroken, 200};
            }
        }
        return {TransferStatus::kComplete, 200};
    }

    ManualTime* time = nullptr;
    std::map<std::string, std::string> files{{"Resources/KVT.ini",
                                              "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\readme.txt\r\n"},
                                             {"KVT.exe", "the product"},
                                             {"Data/readme.txt", "read me"}};
    std::string stalledPath = "KVT.exe";
    int stalledFetch = 1;
    int pulses = 10;
    std::size_t piece = 0;
    std::map<std::string, TransferResult> failures;
    std::vector<std::string> requests;
    std::vector<std::string> addresses;
    std::map<std::string, int> fetches;
};

// Folders and files in memory, so the logic's tests need no disk of any
// platform. Parts are never kept for a resume.
class MemoryFileSystem : public FileSystem {
public:
    bool DirectoryExists(const NarrowString& path) const override { return folders.count(path.Bytes()) > 0; }
    bool FileExists(const NarrowString& path) const override { return files.count(path.Bytes()) > 0; }
    bool ForceDirectories(const NarrowString& path) override
    {
        if (foldersFail)
            return false;
        folders.insert(path.Bytes());
        return true;
    }
    FileFacts Examine(const NarrowString& path) const override
    {
        const auto file = files.find(path.Bytes());
        if (file != files.end())
            return {FileFacts::Kind::kFile, static_cast<std::int64_t>(file->second.size())};
        return {DirectoryExists(path) ? FileFacts::Kind::kFolder : FileFacts::Kind::kMissing, 0};
    }
    bool ReadInPieces(const NarrowString& path, const PieceSink& sink) const override
    {
        return FileExists(path) && sink(files.at(path.Bytes()));
    }
    std::optional<KeptPart> FindKeptPart(const NarrowString&) const override { return std::nullopt; }
    void RemoveKeptPart(const NarrowString&) override {}
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool) override
    {
        if (createError)
            throw PlatformError("Cannot create " + target.Bytes(), *createError);
        return std::make_unique<Output>(files[target.Bytes()], writeError);
    }

    std::set<std::string> folders;
    std::map<std::string, std::string> files;
    bool foldersFail = false;
    // Set: every write fails with this error of the system.
    std::optional<PlatformDetail> writeError;
    // Set: no file can be created, for this error of the system.
    std::optional<PlatformDetail> createError;

private:
    class Output : public OutputFile {
    public:
        Output(std::string& target, std::optional<PlatformDetail> error) : target_(target), error_(std::move(error)) {}
        bool Write(const char* data, std::size_t size) override
        {
            if (error_)
                return false;
            content_.append(data, size);
            return true;
        }
        PlatformDetail LastError() const override { return error_.value_or(PlatformDetail{}); }
        std::int64_t Size() const override { return static_cast<std::int64_t>(content_.size()); }
        bool Commit() override
        {
            target_ = content_;
            return true;
        }
        void KeepForResume(const std::string&) override {}

    private:
        std::string& target_;
        std::string content_;
        std::optional<PlatformDetail> error_;
    };
};

#if defined(_WIN32)
constexpr std::int64_t kDiskFull = ERROR_DISK_FULL;
constexpr std::int64_t kDenied = ERROR_ACCESS_DENIED;
#else
constexpr std::int64_t kDiskFull = ENOSPC;
constexpr std::int64_t kDenied = EACCES;
#endif

class StillClock : public Clock {
public:
    TDateTime Now() const override { return 45000.5; }
    TDateTime UtcNow() const override { return 45000.5; }
};

// The window's logic over a window of plain values, installing from a server
// in memory into memory.
class TransferTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.time = &time;
        view.logic = &logic;
        logic.ProgramName = NarrowString("KVT");
        view.siteAddress = u"www.test";
        view.destination = u"/dest";
    }

    // The last line of the memo without its time prefix.
    std::u16string LastMessage() const
    {
        const std::u16string& line = view.memoLines.back();
        return line.substr(line.find(u") - ") + 4);
    }
    // "Ошибка при получении файла - " and the local path of a file in a folder.
    std::u16string NotFetched(const char* folder, const char* file) const
    {
        return u"Ошибка при получении файла - " + view.destination +
               ToUtf16(PathSeparator() + NarrowString(folder) + PathSeparator() + NarrowString(file));
    }

    ManualTime time;
    FakeFormView view;
    RecordingShell shell;
    MemoryFileSystem files;
    StillClock clock;
    MemoryServer server;
    FormLogic logic{view, {shell, files, clock, server, {u"", u""}, time.Clock()}};
};

TEST_F(TransferTest, ATransferRepaintsTheWindowAtMostOncePerInterval)
{
    logic.Dispatch([this] { logic.updatesClick(); });

    // Ten pulses 30 ms apart: the window works at the first, then 90 ms on.
    EXPECT_EQ(view.transferPumps, 4);
    EXPECT_EQ(LastMessage(), u"OK");
    EXPECT_EQ(view.closes, 0);
}

TEST_F(TransferTest, CloseDuringATransferEndsTheRun)
{
    // A second click comes where the run lets events through after its
    // first file, and starts nothing; Cancel comes during the next fetch.
    server.stalledPath = "Data/readme.txt";
    int points = 0;
    view.onProcessMessages = [this, &points] {
        if (++points == 2)
            logic.Dispatch([this] { logic.updatesClick(); });
    };
    view.onTransferPump = [this] { logic.Dispatch([this] { logic.zelvarClick(); }); };

    logic.Dispatch([this] { logic.updatesClick(); });

    EXPECT_EQ(server.requests, (std::vector<std::string>{"Resources/KVT.ini", "KVT.exe", "Data/readme.txt"}));
    EXPECT_EQ(LastMessage(), NotFetched("Data", "readme.txt"));
    EXPECT_EQ(view.transferPumps, 1);
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_EQ(view.closes, 1);
}

TEST_F(TransferTest, InstallButtonIsGreyedWhileARunIsInProgress)
{
    // At the run's second point a click of the install button starts
    // nothing, while the links work as ever.
    server.pulses = 0;
    std::vector<bool> enabledAtPoints;
    view.onProcessMessages = [this, &enabledAtPoints] {
        enabledAtPoints.push_back(view.installEnabled);
        if (enabledAtPoints.size() == 2) {
            logic.Dispatch([this] { logic.updatesClick(); });
            logic.Dispatch([this] { logic.LabelSiteClick(); });
            logic.Dispatch([this] { logic.Label1Click(); });
        }
    };

    logic.Dispatch([this] { logic.updatesClick(); });

    // After clearing the log and after each of the two files.
    EXPECT_EQ(enabledAtPoints, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(server.requests, (std::vector<std::string>{"Resources/KVT.ini", "KVT.exe", "Data/readme.txt"}));
    EXPECT_EQ(shell.opened, (std::vector<NarrowString>{NarrowString("www.test"), NarrowString("/dest"),
                                                       NarrowString("/dest"), NarrowString("/dest")}));
    EXPECT_EQ(LastMessage(), u"OK");

    // A run that an error ends gives the button back too.
    shell.fails = true;
    logic.Dispatch([this] { logic.updatesClick(); });
    EXPECT_EQ(view.errors, std::vector<std::u16string>{u"No file manager"});
    EXPECT_TRUE(view.installEnabled);
}

TEST_F(TransferTest, CloseBetweenFilesLetsTheRunFinish)
{
    server.pulses = 0;
    int points = 0;
    view.onProcessMessages = [this, &points] {
        if (++points == 2) {
            logic.Dispatch([this] { logic.zelvarClick(); });
            EXPECT_EQ(view.closes, 0);  // held back until the run is over
        }
    };

    logic.Dispatch([this] { logic.updatesClick(); });

    EXPECT_EQ(server.requests, (std::vector<std::string>{"Resources/KVT.ini", "KVT.exe", "Data/readme.txt"}));
    EXPECT_EQ(LastMessage(), u"OK");
    EXPECT_EQ(shell.opened.size(), 2u);
    EXPECT_EQ(view.closes, 1);
}

// With a log file, a run writes its header, the memo's lines, the failure
// in words and the request that failed, with its status.
TEST_F(TransferTest, ARunAlsoGoesToTheLogFile)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "test_form_logic_log.txt";
    std::filesystem::remove(path);
    std::unique_ptr<LogFile> logFile = LogFile::Open(path.u16string());
    ASSERT_TRUE(logFile);
    FormLogic logging{view, {shell, files, clock, server, {u"", u""}, time.Clock(), {}, logFile.get()}};
    logging.ProgramName = NarrowString("KVT");
    view.logic = &logging;
    server.files.erase("Data/readme.txt");

    logging.Dispatch([&] { logging.updatesClick(); });
    logFile.reset();

    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), view.memoLines.size() + 3);
    EXPECT_EQ(lines[0].rfind(ToUtf8(FormatLogTime(clock.Now())) + " Install-", 0), 0U) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": /dest")) << lines[0];
    for (std::size_t i = 0; i < view.memoLines.size(); ++i)
        EXPECT_EQ(lines[1 + i], Utf16ToUtf8(view.memoLines[i]));
    EXPECT_EQ(lines[lines.size() - 2], "Ошибка: Сервер ответил 404 (файл не найден)");
    EXPECT_EQ(lines.back(), "Запрос не удался: http://test/Updates/KVT/Data/readme.txt - ответ сервера 404");
}

TEST_F(TransferTest, TheInstallationTrustsWhatTheServicesSay)
{
    // A logic given https and a key, as a program entry gives them: the
    // manifest is fetched over https, then its signature, which the server
    // lacks, so the manifest counts as not fetched.
    InstallSettings trust;
    trust.manifestPublicKeys = {"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"};
    trust.https = true;
    FormLogic trusting{view, {shell, files, clock, server, {u"", u""}, time.Clock(), trust}};
    trusting.ProgramName = NarrowString("KVT");
    view.logic = &trusting;

    trusting.Dispatch([&] { trusting.updatesClick(); });

    EXPECT_EQ(server.addresses, (std::vector<std::string>{"https://test/Updates/KVT/Resources/KVT.ini",
                                                          "https://test/Updates/KVT/Resources/KVT.ini.sig"}));
    EXPECT_EQ(LastMessage(), NotFetched("Resources", "KVT.ini"));
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(TransferTest, TheDownloadersReasonReachesTheHost)
{
    server.pulses = 0;
    server.files.erase("Data/readme.txt");

    logic.Dispatch([this] { logic.updatesClick(); });

    EXPECT_EQ(LastMessage(), NotFetched("Data", "readme.txt"));
    // The run's result, the downloader's reason, is what the status bar says.
    FailureReason notFound;
    notFound.category = FailureCategory::kServerStatus;
    notFound.httpStatus = 404;
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back().text, ToUtf16(FailureText(notFound)));
}

TEST_F(TransferTest, AFileThatCannotBeCreatedIsTheErrorBoxAndTheStatusSaysWhy)
{
    server.pulses = 0;
    files.createError = PlatformDetail{kDenied, "Permission denied"};

    logic.Dispatch([this] { logic.updatesClick(); });

    EXPECT_EQ(view.errors.size(), 1u);
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back().text, u"Не удалось создать файл: нет доступа");
    EXPECT_EQ(view.statuses.back().progress, StatusShown::Progress::kFailed);
    EXPECT_TRUE(view.installEnabled);
}

// An error the downloader knows no reason of (the shell failing after OK)
// leaves no progress standing: the panel is emptied, the button shows the
// failure, and the error box says what happened.
TEST_F(TransferTest, AnErrorWithoutADownloadReasonEndsTheProgress)
{
    server.pulses = 0;
    shell.fails = true;

    logic.Dispatch([this] { logic.updatesClick(); });

    EXPECT_EQ(LastMessage(), u"OK");
    EXPECT_EQ(view.errors.size(), 1u);
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back().text, u"");
    EXPECT_EQ(view.statuses.back().progress, StatusShown::Progress::kFailed);
    EXPECT_TRUE(view.installEnabled);
}

// The manifest of the server's two files with their sizes and hashes.
std::string ManifestWithChecks(const std::map<std::string, std::string>& serverFiles)
{
    std::string manifest =
        "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\readme.txt\r\n[UpdateFileHashes]\r\n";
    for (const auto& [entry, path] :
         {std::pair{"KVT.exe", "KVT.exe"}, std::pair{"Data\\readme.txt", "Data/readme.txt"}}) {
        const std::string& content = serverFiles.at(path);
        Sha256 hash;
        hash.Update(content);
        manifest +=
            FileCheckLine(NarrowString(entry), {static_cast<std::int64_t>(content.size()), hash.HexDigest()}).Bytes() +
            "\r\n";
    }
    return manifest;
}

std::vector<std::u16string> StatusTexts(const std::vector<StatusShown>& statuses)
{
    std::vector<std::u16string> texts;
    for (const StatusShown& status : statuses)
        texts.push_back(status.text);
    return texts;
}

TEST_F(TransferTest, TheStatusBarFollowsTheRunAndEndsInTheSummary)
{
    // 300 KB of product in 30 KB pieces, 100 ms apart: the status changes
    // at most every 250 ms, the bytes only ever grow, and the run ends in
    // its summary with the taskbar's progress taken off.
    server.pulses = 0;
    server.piece = 30 * 1024;
    server.files["KVT.exe"] = std::string(300 * 1024, 'x');
    server.files["Resources/KVT.ini"] = ManifestWithChecks(server.files);

    logic.Dispatch([this] { logic.updatesClick(); });

    ASSERT_GE(view.statuses.size(), 4u);
    EXPECT_EQ(view.statuses.front().text, u"");  // cleared as the run starts
    EXPECT_EQ(view.statuses[1].text, u"Файл 0 из 2 · 0,0 из 300 КБ");
    EXPECT_EQ(view.statuses.back().text, u"Установлено: 2 файла, 300 КБ за 1 с");
    EXPECT_EQ(view.statuses.back().progress, StatusShown::Progress::kNone);
    // Between them, the bytes received as they came (the rate once two
    // seconds of them were seen, which this run does not reach).
    const std::vector<std::u16string> texts = StatusTexts(view.statuses);
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"Файл 0 из 2 · 90,0 из 300 КБ"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), u"Файл 0 из 2 · 180 из 300 КБ"), texts.end());
    std::uint64_t done = 0;
    for (std::size_t i = 1; i + 1 < view.statuses.size(); ++i) {
        EXPECT_EQ(view.statuses[i].progress, StatusShown::Progress::kRunning) << i;
        EXPECT_EQ(view.statuses[i].total, 300u * 1024 + 7) << i;
        EXPECT_GE(view.statuses[i].done, done) << i;
        done = view.statuses[i].done;
    }
    EXPECT_GT(done, 0u);
    EXPECT_EQ(LastMessage(), u"OK");

    // A second run finds both files in place: they leave the total, and the
    // summary counts what was received, nothing.
    view.statuses.clear();
    logic.Dispatch([this] { logic.updatesClick(); });
    EXPECT_EQ(view.statuses.back().text, u"Установлено: 2 файла, 0 Б быстрее чем за секунду");
}

// One cause of failure set up on the server or the disk in memory, the log
// line it ends with, and what the status bar then says.
struct FailureCase {
    const char* name;
    std::function<void(MemoryServer&, MemoryFileSystem&)> arrange;
    const char* lastLog;  // the local path in the log's error line, or the line itself
    const char16_t* status;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureStatusTest : public TransferTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureStatusTest, TheStatusBarSaysWhyAfterTheLogsErrorLine)
{
    const FailureCase& c = GetParam();
    server.pulses = 0;
    c.arrange(server, files);

    logic.Dispatch([this] { logic.updatesClick(); });

    // The log says what it always said.
    const std::string lastLog = c.lastLog;
    if (lastLog.starts_with("/"))
        EXPECT_EQ(LastMessage(), u"Ошибка при получении файла - /dest" +
                                     ToUtf16(ReplaceAll(NarrowString(lastLog), NarrowString("/"), PathSeparator())));
    else
        EXPECT_EQ(LastMessage(), Utf8ToUtf16(lastLog));
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back().text, c.status);
    EXPECT_EQ(view.statuses.back().progress, StatusShown::Progress::kFailed);
    EXPECT_TRUE(view.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureStatusTest,
    testing::Values(
        FailureCase{"missing_file", [](MemoryServer& s, MemoryFileSystem&) { s.files.erase("Data/readme.txt"); },
                    "/Data/readme.txt", u"Сервер ответил 404 (файл не найден)"},
        FailureCase{"stalled",
                    [](MemoryServer& s, MemoryFileSystem&) {
                        s.failures["KVT.exe"] = {TransferStatus::kBroken, 200, FailureCategory::kTimedOut};
                    },
                    "/KVT.exe", u"Нет данных от сервера 60 с"},
        FailureCase{
            "certificate",
            [](MemoryServer& s, MemoryFileSystem&) {
                s.failures["Resources/KVT.ini"] = {TransferStatus::kNotOpened, 0, FailureCategory::kCertificate};
            },
            "/Resources/KVT.ini", u"Не удалось проверить сертификат сервера"},
        FailureCase{
            "no_connection",
            [](MemoryServer& s, MemoryFileSystem&) {
                s.failures["Resources/KVT.ini"] = {TransferStatus::kNotOpened, 0, FailureCategory::kNoConnection};
            },
            "/Resources/KVT.ini", u"Не удалось соединиться с сервером"},
        FailureCase{"connection_lost",
                    [](MemoryServer& s, MemoryFileSystem&) {
                        s.failures["KVT.exe"] = {TransferStatus::kBroken, 200, FailureCategory::kConnectionLost};
                    },
                    "/KVT.exe", u"Соединение с сервером прервалось"},
        FailureCase{"hash_mismatch",
                    [](MemoryServer& s, MemoryFileSystem&) {
                        s.files["Resources/KVT.ini"] = ManifestWithChecks(s.files);
                        s.files["KVT.exe"] = "the produce";
                    },
                    "/KVT.exe", u"Файл на сервере не совпадает с описанием"},
        FailureCase{"not_a_manifest",
                    [](MemoryServer& s, MemoryFileSystem&) { s.files["Resources/KVT.ini"] = "<html>hello</html>"; },
                    "/Resources/KVT.ini", u"Описание установки на сервере не распознано"},
        FailureCase{"full_disk",
                    [](MemoryServer&, MemoryFileSystem& f) {
                        f.writeError = PlatformDetail{kDiskFull, "No space"};
                    },
                    "/Resources/KVT.ini", u"Недостаточно места на диске"},
        FailureCase{"folder_not_made", [](MemoryServer&, MemoryFileSystem& f) { f.foldersFail = true; },
                    "Не могу создать директорию /dest", u"Не удалось создать папку"},
        FailureCase{"name_leaves_the_destination",
                    [](MemoryServer& s, MemoryFileSystem&) {
                        s.files["Resources/KVT.ini"] = "[UpdateFiles]\r\nResources\\KVT.ini\r\n..\\evil.txt\r\n";
                    },
                    "/../evil.txt", u"Имя файла или папки недопустимо в этой системе"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The number of lines the box gives a text: a line break ends a line, a long
// line wraps every kErrorBoxLineLength characters.
int BoxLines(const std::u16string& text)
{
    int lines = 1;
    int column = 0;
    for (const char16_t c : text) {
        if (c == u'\r')
            continue;
        if (c == u'\n' || column == kErrorBoxLineLength) {
            ++lines;
            column = c == u'\n' ? 0 : 1;
            continue;
        }
        ++column;
    }
    return lines;
}

// The longest run of characters without a space or line break.
int LongestRun(const std::u16string& text)
{
    int longest = 0;
    int run = 0;
    for (const char16_t c : text) {
        run = c == u' ' || c == u'\r' || c == u'\n' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// The text without its bare line breaks (those of CR LF stay): what the
// breaking of long runs inserts.
std::u16string WithoutBareBreaks(const std::u16string& text)
{
    std::u16string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' || (i > 0 && text[i - 1] == u'\r'))
            kept += text[i];
    }
    return kept;
}

struct ShortenCase {
    const char* name;
    std::u16string message;
    bool shortened;
};

TEST(ErrorBoxTextTest, LongMessagesKeepTheirStartAndEndAndFitTheBox)
{
    const std::u16string start = u"Cannot create file \"/home/user/";
    const std::u16string end = u"/Resources/.KVT.ini.part\". Permission denied";
    std::u16string manyLines;
    for (int i = 0; i < 100; ++i)
        manyLines += u"line " + ToUtf16(NarrowString(std::to_string(i))) + u"\r\n";
    std::u16string pairs;  // characters outside the basic plane: two code units each
    for (int i = 0; i < 400; ++i)
        pairs += u"\U0001F600";
    const ShortenCase cases[] = {
        {"short", u"Unable to create directory", false},
        {"empty", u"", false},
        {"as long as the box holds", std::u16string(kErrorBoxLines * kErrorBoxLineLength, u'x'), false},
        {"one character more", std::u16string(kErrorBoxLines * kErrorBoxLineLength, u'x') + u"y", true},
        {"as many lines as the box holds", std::u16string(kErrorBoxLines - 1, u'\n'), false},
        {"a destination of 4,085 bytes", start + std::u16string(4085, u'd') + end, true},
        {"a hundred short lines", manyLines + u"the end", true},
        {"pairs at every cut", pairs, true},
        {"pairs at every cut, one unit off", u"x" + pairs, true},
    };
    for (const ShortenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string broken = ShortenedForBox(c.message);
        EXPECT_LE(BoxLines(broken), kErrorBoxLines);
        // A box wraps only between words: no run is longer than a line.
        EXPECT_LE(LongestRun(broken), kErrorBoxLineLength);
        for (std::size_t i = 1; i < broken.size(); ++i)
            EXPECT_FALSE(broken[i] >= 0xDC00 && broken[i] <= 0xDFFF && broken[i - 1] == u'\n') << i;
        const std::u16string shown = WithoutBareBreaks(broken);
        if (!c.shortened) {
            EXPECT_EQ(shown, WithoutBareBreaks(c.message));
            continue;
        }
        const std::size_t cut = shown.find(u'…');
        ASSERT_NE(cut, std::u16string::npos);
        EXPECT_GT(cut, 0u);
        EXPECT_LT(cut + 1, shown.size());
        // What stands on either side of it is the message's own start and end.
        EXPECT_EQ(shown.substr(0, cut), c.message.substr(0, cut));
        const std::size_t tail = shown.size() - cut - 1;
        EXPECT_EQ(shown.substr(cut + 1), c.message.substr(c.message.size() - tail));
        EXPECT_FALSE(cut > 0 && shown[cut - 1] >= 0xD800 && shown[cut - 1] <= 0xDBFF);
        EXPECT_FALSE(shown[cut + 1] >= 0xDC00 && shown[cut + 1] <= 0xDFFF);
        EXPECT_NE(shown[cut - 1], u'\r');
    }
    // The box's text: shortened, then the full stop.
    const std::u16string longMessage = start + std::u16string(4085, u'd') + end;
    EXPECT_TRUE(WithoutBareBreaks(ErrorBoxText(longMessage)).starts_with(start));
    EXPECT_TRUE(WithoutBareBreaks(ErrorBoxText(longMessage)).ends_with(end + u"."));
    EXPECT_EQ(ErrorBoxText(u"Unable to create directory"), u"Unable to create directory.");
    // Whole lines at either end stay as they were.
    EXPECT_TRUE(ShortenedForBox(manyLines + u"the end").starts_with(u"line 0\r\nline 1\r\n"));
    EXPECT_TRUE(ShortenedForBox(manyLines + u"the end").ends_with(u"line 99\r\nthe end"));
}

struct TitleCase {
    std::u16string path;
    std::u16string title;
};

TEST(ApplicationTitleTest, LowerCaseAfterTheFirstCharacterInEveryAlphabetOfAFileName)
{
    const TitleCase cases[] = {
        {u"/usr/bin/Install-KVT", u"Install-kvt"},
        {u"/opt/Установка-КВТ.bin", u"Установка-квт"},
        {u"/opt/ЁЖИК-ЁЖ", u"Ёжик-ёж"},
        {u"/opt/ҐҐ", u"Ґґ"},
        {u"/opt/ÀÉÎÕÜ×", u"Àéîõü×"},
        {u"/opt/ΑΒΓ", u"Αβγ"},
        {u"/opt/a.b/", u""},
        {u"Setup.Tool.exe", u"Setup"},
    };
    for (const TitleCase& c : cases)
        EXPECT_EQ(ApplicationTitle(c.path), c.title);
}

// A fixed-width caption keeps the design's size where it fits and otherwise
// takes the largest smaller size that fits; each size is measured once at most
// and only from the design's size down.
TEST(CaptionFitTest, TheDesignsSizeWhereItFitsElseTheLargestThatFits)
{
    struct FitCase {
        const char* name;
        int designed;
        int width;
        std::map<int, int> needs;  // what the caption needs at each size
        int fitted;
    };
    const std::vector<FitCase> cases{
        {"fits at the design's size", 11, 217, {{11, 216}}, 11},
        {"exactly the width", 11, 217, {{11, 217}}, 11},
        {"one size smaller", 11, 217, {{11, 219}, {10, 208}}, 10},
        {"several sizes smaller", 11, 217, {{11, 260}, {10, 240}, {9, 220}, {8, 200}}, 8},
        {"a pixel too wide", 11, 100, {{11, 101}, {10, 99}}, 10},
        {"none fits: the smallest", 3, 10, {{3, 30}, {2, 20}}, 1},
    };
    for (const FitCase& c : cases) {
        std::vector<int> asked;
        const int fitted = FittingFontSize(c.designed, c.width, [&](int size) {
            asked.push_back(size);
            return c.needs.at(size);
        });
        EXPECT_EQ(fitted, c.fitted) << c.name;
        std::vector<int> expected;
        for (int size = c.designed; size >= std::max(c.fitted, 2); --size)
            expected.push_back(size);
        EXPECT_EQ(asked, expected) << c.name;
    }
    // The check box is the design's one control whose caption is fitted.
    EXPECT_TRUE(DesignOf(FormControl::kCheckBoxRun).fitCaption);
    for (const ControlDesign& design : ControlDesigns())
        EXPECT_EQ(design.fitCaption, design.id == FormControl::kCheckBoxRun) << design.name;
}

}  // namespace
