// The whole installation against a real nginx on 127.0.0.1, with the window
// replaced by a recording host.
#include "tests/support/platform_transfer.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/date_time.h"
#include "engine/downloader.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/install_workflow.h"
#include "engine/path.h"
#include "engine/sha256.h"
#include "engine/signature.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(_WIN32)
#include "tests/backends/cng/test_signing_cng.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/static_http_server.h"

#include "backends/wininet/wininet_transfer.h"
#else
#include "tests/support/nginx_server.h"
#include "tools/manifest_signing.h"

#include "backends/curl/curl_transfer.h"

#include <sys/resource.h>
#endif

namespace installer {
namespace {
namespace fs = std::filesystem;

#if defined(_WIN32)
// No nginx under Wine: a static server in the test's process serves the
// folder; WinINet fetches.
using WebServer = testing::StaticHttpServer;
#else
using WebServer = testing::NginxServer;
#endif
using testing::PlatformTransfer;

using Why = FailureCategory;

// A path written with "\\" or "/" as the engine writes it on this platform.
std::string OnDisk(const std::string& path)
{
    return ReplaceAll(ReplaceAll(NarrowString(path), NarrowString("\\"), PathSeparator()), NarrowString("/"),
                      PathSeparator())
        .Bytes();
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A clock at a fixed UTC time: 2 January 2027, noon.
class UtcClock : public Clock {
public:
    TDateTime Now() const override { return utc; }
    TDateTime UtcNow() const override { return utc; }
    TDateTime utc = EncodeDateTime(2027, 1, 2, 12, 0, 0, 0);
};

// Stands in for the window: records what the installation asks of it.
class RecordingHost : public InstallHost {
public:
    std::u16string DestinationText() const override { return destination; }
    std::u16string SiteAddressText() const override { return site; }
    NarrowString ProductKey() const override { return NarrowString("KVT"); }
    bool RunAfterInstall() const override { return runAfterInstall; }
    void ClearLog() override { log.clear(); }
    void AddLog(const NarrowString& message) override { log.push_back(ToUtf8(message)); }
    void ProcessMessages() override
    {
        ++processed;
        if (onProcessMessages)
            onProcessMessages(processed);
    }
    void SetCancelCaption(const NarrowString& caption) override { cancelCaption = ToUtf8(caption); }
    void ShellOpen(const NarrowString& target) override { opened.push_back(ToUtf8(target)); }
    void OpenDestinationFolder() override { ++folderLinkClicks; }
    void CloseWindow() override { ++closeRequests; }

    std::u16string destination;
    std::u16string site;
    bool runAfterInstall = false;
    std::vector<std::string> log;
    int processed = 0;
    std::function<void(int)> onProcessMessages;
    std::string cancelCaption = "Отмена";
    std::vector<std::string> opened;
    int folderLinkClicks = 0;
    int closeRequests = 0;
};

// The real downloader, its log lines in the host's log.
class RecordingDownloader : public Downloader {
public:
    RecordingDownloader(HttpTransfer& http, FileSystem& files, InstallHost& host)
        : Downloader(http, files, [&host](const NarrowString& line) { host.AddLog(line); })
    {
    }

    // A run broken off before a file is written: refusedSave names it within
    // the destination, as "Resources/KVT.ini".
    bool SaveFile(const NarrowString& localPath, const std::string& content) override
    {
        const std::string path = localPath.Bytes();
        const std::string refused = OnDisk("/" + refusedSave);
        if (!refusedSave.empty() && path.size() >= refused.size() &&
            path.compare(path.size() - refused.size(), refused.size(), refused) == 0)
            return false;
        return Downloader::SaveFile(localPath, content);
    }

    std::string refusedSave;
};

// The local disk, but a file whose path ends with refusedRemoval cannot be
// removed (as a file in use on Windows).
class RefusingFileSystem : public LocalFileSystem {
public:
    bool RemoveFile(const NarrowString& path) override
    {
        const std::string& bytes = path.Bytes();
        if (!refusedRemoval.empty() && bytes.size() >= refusedRemoval.size() &&
            bytes.compare(bytes.size() - refusedRemoval.size(), refusedRemoval.size(), refusedRemoval) == 0)
            return false;
        return LocalFileSystem::RemoveFile(path);
    }

    std::string refusedRemoval;
};

class InstallWorkflowTest : public ::testing::Test {
protected:
#if defined(_WIN32)
    explicit InstallWorkflowTest(TransferLimits limits = {})
        : top_(MakeTop()), server_(top_ / "www"), http_(WinInetTransferOptions{}, limits),
          downloader_(http_, files_, host_)
#else
    // By default plain HTTP; with tls, nginx speaks only TLS and the transfer
    // trusts what the options say. serverDirectives go into nginx's server
    // block.
    explicit InstallWorkflowTest(std::optional<testing::NginxTls> tls = std::nullopt, CurlTransferOptions transfer = {},
                                 TransferLimits limits = {}, std::string serverDirectives = {})
        : top_(MakeTop()), server_(top_ / "www", std::move(tls), std::move(serverDirectives)),
          http_(std::move(transfer), limits), downloader_(http_, files_, host_)
#endif
    {
        dest_ = top_ / "Programs" / "KVT";
        host_.destination = Utf8ToUtf16(dest_.string());
        host_.site = Utf8ToUtf16("www." + server_.HostAndPort());
    }

    ~InstallWorkflowTest() override { fs::remove_all(top_); }

    static fs::path MakeTop()
    {
        // A parameterised test's name holds '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const fs::path top = fs::temp_directory_path() /
                             ("installer-workflow-" + std::to_string(::getpid()) + "-" +
                              std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
        fs::remove_all(top);
        fs::create_directories(top / "www");
        return top;
    }

    fs::path ServerFile(const std::string& relative) const { return top_ / "www" / "Updates" / "KVT" / relative; }

    // Publishes the product: the manifest lists the entries, files hold their
    // text. With checks, the manifest gives the size and hash of every file
    // it lists (as it is on the server then); with a signing key, it is signed.
    // The publication lines, when given, come last.
    std::string Publish(const std::vector<std::string>& entries,
                        const std::vector<std::pair<std::string, std::string>>& files, bool checks = false,
                        const std::string& publication = {})
    {
        for (const auto& [relative, text] : files)
            WriteText(ServerFile(relative), text);
        std::string manifest = "[UpdateFiles]\r\n";
        for (const std::string& entry : entries)
            manifest += entry + "\r\n";
        if (checks) {
            manifest += "[UpdateFileHashes]\r\n";
            for (const std::string& entry : entries) {
                if (IsManifestOwnEntry(NarrowString(entry), NarrowString("KVT")))
                    continue;
                const std::string content = ReadText(
                    ServerFile(ReplaceAll(NarrowString(entry), NarrowString("\\"), NarrowString("/")).Bytes()));
                Sha256 hash;
                hash.Update(content);
                manifest += FileCheckLine(NarrowString(entry),
                                          {static_cast<std::int64_t>(content.size()), hash.HexDigest()})
                                .Bytes() +
                            "\r\n";
            }
        }
        manifest += publication;
        WriteText(ServerFile("Resources/KVT.ini"), manifest);
        if (!signingKey_.empty())
            WriteText(ServerFile("Resources/KVT.ini.sig"), SignMessage(signingKey_, manifest));
        return manifest;
    }

    // From now on the maker signs with a new key, which the installer trusts.
    void SignWithNewKey()
    {
        const KeyPair keys = NewKeyPair();
        signingKey_ = keys.privatePem;
        settings_.manifestPublicKeys = {keys.publicPem};
    }

    FailureReason Install() { return RunInstall(host_, downloader_, files_, settings_, clock_); }

    std::string Local(const std::string& relative) const { return (dest_ / relative).make_preferred().string(); }
    std::string Failed(const std::string& relative) const { return "Ошибка при получении файла - " + Local(relative); }

    int Requests(const std::string& needle) const
    {
        const std::string log = server_.AccessLog();
        int count = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    fs::path top_;
    WebServer server_;
    RefusingFileSystem files_;
    PlatformTransfer http_;
    RecordingHost host_;
    RecordingDownloader downloader_;
    fs::path dest_;
    InstallSettings settings_;
    std::string signingKey_;
    UtcClock clock_;
};

// Files fetched one after the other (both limits at 1): what the tests that
// count the requests after a failure see.
class OneAtATimeWorkflowTest : public InstallWorkflowTest {
protected:
#if defined(_WIN32)
    OneAtATimeWorkflowTest() : InstallWorkflowTest(TransferLimits{1, 1}) {}
#else
    OneAtATimeWorkflowTest() : InstallWorkflowTest(std::nullopt, {}, TransferLimits{1, 1}) {}
#endif
};

TEST_F(InstallWorkflowTest, InstallsNestedTreeAndOpensTheFolder)
{
    Publish({"Resources\\KVT.ini", "KVT.exe", "Data\\Sub\\deep.dat", "Resources\\logo.txt"},
            {{"KVT.exe", "program"}, {"Data/Sub/deep.dat", "deep"}, {"Resources/logo.txt", "logo"}});

    EXPECT_EQ(RunInstall(host_, downloader_, files_).category, Why::kNone);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"),
                                                   Local("Data/Sub/deep.dat"), Local("Resources/logo.txt"), "OK"}));
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");
    EXPECT_EQ(ReadText(dest_ / "Data/Sub/deep.dat"), "deep");
    EXPECT_EQ(ReadText(dest_ / "Resources/logo.txt"), "logo");
    EXPECT_EQ(host_.opened, std::vector<std::string>{dest_.string()});
    EXPECT_EQ(host_.cancelCaption, "Закрыть");
    EXPECT_EQ(host_.folderLinkClicks, 1);
    EXPECT_EQ(host_.closeRequests, 0);
    // Once after clearing the log, once after each saved file.
    EXPECT_EQ(host_.processed, 4);
    EXPECT_EQ(Requests("GET /Updates/KVT/Resources/KVT.ini"), 1);
}

TEST_F(InstallWorkflowTest, StartsTheProductAndClosesWhenAsked)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    host_.runAfterInstall = true;

    RunInstall(host_, downloader_, files_);

    EXPECT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(host_.opened, std::vector<std::string>{Local("KVT.exe")});
    EXPECT_EQ(host_.closeRequests, 1);
    EXPECT_EQ(host_.folderLinkClicks, 0);
    EXPECT_EQ(host_.cancelCaption, "Отмена");
}

TEST_F(InstallWorkflowTest, UpdateReplacesAnExistingInstallation)
{
    Publish({"Resources\\KVT.ini", "KVT.exe", "Data\\a.txt"}, {{"KVT.exe", "new"}, {"Data/a.txt", "A2"}});
    WriteText(dest_ / "KVT.exe", "the old, longer program");
    WriteText(dest_ / "Data/a.txt", "old A");
    WriteText(dest_ / "Resources/KVT.ini", "[UpdateFiles]\r\nstale\r\n");
    WriteText(dest_ / "mine.txt", "kept");

    RunInstall(host_, downloader_, files_);

    EXPECT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "new");
    EXPECT_EQ(ReadText(dest_ / "Data/a.txt"), "A2");
    EXPECT_EQ(ReadText(dest_ / "mine.txt"), "kept");
}

TEST_F(OneAtATimeWorkflowTest, StopsAtTheFirstMissingFile)
{
    Publish({"Resources\\KVT.ini", "one.txt", "two.txt", "three.txt", "four.txt", "five.txt"},
            {{"one.txt", "1"}, {"two.txt", "2"}, {"four.txt", "4"}, {"five.txt", "5"}});

    const FailureReason reason = RunInstall(host_, downloader_, files_);
    EXPECT_EQ(reason.category, Why::kServerStatus);
    EXPECT_EQ(reason.httpStatus, 404);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("one.txt"),
                                                   Local("two.txt"), Failed("three.txt")}));
    EXPECT_EQ(ReadText(dest_ / "one.txt"), "1");
    EXPECT_EQ(ReadText(dest_ / "two.txt"), "2");
    EXPECT_FALSE(fs::exists(dest_ / "three.txt"));
    EXPECT_FALSE(fs::exists(dest_ / "four.txt"));
    EXPECT_EQ(Requests("four.txt"), 0);
    EXPECT_TRUE(host_.opened.empty());
    EXPECT_EQ(host_.cancelCaption, "Отмена");
}

TEST_F(OneAtATimeWorkflowTest, EmptyFileOnTheServerEndsTheRun)
{
    Publish({"Resources\\KVT.ini", "empty.dat", "kept.dat", "KVT.exe"},
            {{"empty.dat", ""}, {"kept.dat", ""}, {"KVT.exe", "program"}});
    WriteText(dest_ / "kept.dat", "previous");

    EXPECT_EQ(RunInstall(host_, downloader_, files_).category, Why::kUnexpectedAnswer);
    EXPECT_EQ(host_.log.back(), Failed("empty.dat"));
    // Nothing was received, so nothing is put in place.
    EXPECT_FALSE(fs::exists(dest_ / "empty.dat"));

    Publish({"Resources\\KVT.ini", "kept.dat", "KVT.exe"}, {{"kept.dat", ""}, {"KVT.exe", "program"}});
    RunInstall(host_, downloader_, files_);
    EXPECT_EQ(host_.log.back(), Failed("kept.dat"));
    EXPECT_EQ(ReadText(dest_ / "kept.dat"), "previous");

    EXPECT_EQ(Requests("KVT.exe"), 0);
    EXPECT_TRUE(host_.opened.empty());
}

TEST_F(InstallWorkflowTest, SectionOfOnlyTheManifestsOwnEntriesSucceedsWithoutFiles)
{
    Publish({"Resources\\KVT.ini", "Resources\\KVT.ini.bak", "Resources\\KVT.inix"}, {});

    RunInstall(host_, downloader_, files_);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), "OK"}));
    EXPECT_EQ(Requests("GET"), 1);
    EXPECT_EQ(host_.opened, std::vector<std::string>{dest_.string()});
}

TEST_F(InstallWorkflowTest, FinalStepOpensTheFolderTheEditHoldsNow)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    const std::string edited = (top_ / "Elsewhere").string();
    // The user edits the folder while the run lets events through after a
    // file (the first pause, after clearing the log, comes before it is read).
    host_.onProcessMessages = [&](int count) {
        if (count >= 2)
            host_.destination = Utf8ToUtf16(edited);
    };

    RunInstall(host_, downloader_, files_);

    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");  // saved where the run began
    EXPECT_EQ(host_.opened, std::vector<std::string>{edited});
}

TEST_F(OneAtATimeWorkflowTest, BlankEntryIsAFileThatCannotBeFetched)
{
    Publish({"Resources\\KVT.ini", "", "KVT.exe"}, {{"KVT.exe", "program"}});

    RunInstall(host_, downloader_, files_);

    // Its address is the product's folder on the server, which is no file.
    EXPECT_EQ(host_.log.back(), "Ошибка при получении файла - " + dest_.string() + OnDisk("/"));
    EXPECT_EQ(Requests("KVT.exe"), 0);
}

TEST_F(InstallWorkflowTest, RefusesManifestWithFewerThanTwoEntries)
{
    struct Case {
        const char* name;
        std::string manifest;
    };
    const std::string installed = "[UpdateFiles]\r\nResources\\KVT.ini\r\nold.exe\r\n";
    WriteText(dest_ / "Resources/KVT.ini", installed);
    for (const Case& c : {Case{"one entry", "[UpdateFiles]\r\nKVT.exe\r\n"}, Case{"header last", "[UpdateFiles]\r\n"},
                          Case{"no section", "[Other]\r\nKVT.exe\r\nx\r\n"},
                          Case{"a captive portal's page",
                               "<!DOCTYPE html>\r\n<html><body>[UpdateFiles] Please log in</body></html>\r\n"}}) {
        WriteText(ServerFile("Resources/KVT.ini"), c.manifest);
        WriteText(ServerFile("KVT.exe"), "program");

        EXPECT_EQ(RunInstall(host_, downloader_, files_).category, Why::kNotAManifest) << c.name;

        // It is no manifest to install from: the installed one stays.
        EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")})) << c.name;
        EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installed) << c.name;
        EXPECT_FALSE(fs::exists(dest_ / "KVT.exe")) << c.name;
        EXPECT_TRUE(host_.opened.empty()) << c.name;
    }
}

TEST_F(InstallWorkflowTest, ManifestAboveItsSizeLimitIsNotFetched)
{
    // A well-formed manifest, one byte too long.
    std::string manifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n[Padding]\r\n";
    manifest += std::string(static_cast<std::size_t>(kMaxManifestBytes) - manifest.size() + 1, 'x');
    WriteText(ServerFile("Resources/KVT.ini"), manifest);
    WriteText(ServerFile("KVT.exe"), "program");

    EXPECT_EQ(Install().category, Why::kTooLarge);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}));
    EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini"));
    EXPECT_EQ(Requests("KVT.exe"), 0);
}

TEST_F(InstallWorkflowTest, SiteAddressWithoutWwwCannotReachTheManifest)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    host_.site = Utf8ToUtf16(server_.HostAndPort());

    EXPECT_EQ(RunInstall(host_, downloader_, files_).category, Why::kRefusedAddress);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}));
    EXPECT_EQ(Requests("GET"), 0);
}

TEST_F(InstallWorkflowTest, RefusesEntriesThatLeaveTheDestination)
{
    WriteText(top_ / "www" / "Updates" / "outside.txt", "outside");
    for (const std::string entry : {"..\\outside.txt", "Data\\..\\..\\outside.txt", "/etc/passwd"}) {
        Publish({"Resources\\KVT.ini", "first.txt", entry, "KVT.exe"}, {{"first.txt", "1"}, {"KVT.exe", "program"}});

        EXPECT_EQ(RunInstall(host_, downloader_, files_).category, Why::kBadName) << entry;

        const std::string localPath = dest_.string() + OnDisk("/") +
                                      ReplaceAll(NarrowString(entry), NarrowString("\\"), PathSeparator()).Bytes();
        EXPECT_EQ(host_.log.back(), "Ошибка при получении файла - " + localPath) << entry;
        EXPECT_EQ(Requests("outside.txt"), 0) << entry;
        EXPECT_EQ(Requests("passwd"), 0) << entry;
        EXPECT_EQ(Requests("KVT.exe"), 0) << entry;
        EXPECT_FALSE(fs::exists(dest_.parent_path() / "outside.txt")) << entry;
        EXPECT_FALSE(fs::exists(dest_ / "KVT.exe")) << entry;
    }
}

TEST_F(InstallWorkflowTest, DestinationThatCannotBeMadeEndsTheRunAtOnce)
{
    WriteText(top_ / "file", "a file, not a folder");
    struct Case {
        std::u16string destination;
        std::string logged;
        FailureCategory reason;
    };
    const std::string below = (top_ / "file" / "KVT").string();
    // Named in UTF-8 on every platform (a narrow path is ANSI on Windows).
    const std::u8string foreignName = (top_ / u8"日本").u8string();
    const std::string foreign(foreignName.begin(), foreignName.end());
    for (const Case& c : {Case{Utf8ToUtf16(below), below, Why::kFolderNotMade},
                          Case{Utf8ToUtf16(foreign), (top_ / "??").string(), Why::kBadName}}) {
        host_.destination = c.destination;

        EXPECT_EQ(RunInstall(host_, downloader_, files_).category, c.reason) << c.logged;

        EXPECT_EQ(host_.log, std::vector<std::string>{"Не могу создать директорию " + c.logged});
        EXPECT_EQ(Requests("GET"), 0);
    }
    EXPECT_FALSE(fs::exists(top_ / "??"));
    EXPECT_FALSE(fs::exists(top_ / u8"日本"));
}

TEST_F(InstallWorkflowTest, EmptyOrRelativeDestinationRaisesThePlatformError)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    // A relative folder would land wherever the program was started from.
    for (const char* destination : {"", "Programs/KVT", "~/Programs/KVT"}) {
        host_.destination = Utf8ToUtf16(destination);
        host_.log = {"old line"};
        try {
            RunInstall(host_, downloader_, files_);
            ADD_FAILURE() << "no error raised for \"" << destination << '"';
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), "Unable to create directory") << destination;
        }
        EXPECT_TRUE(host_.log.empty()) << destination;
    }
    EXPECT_FALSE(fs::exists("Programs/KVT"));
    EXPECT_FALSE(fs::exists("~"));
    EXPECT_EQ(Requests("GET"), 0);
}

TEST_F(InstallWorkflowTest, SecondClickFetchesEverythingAgain)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});

    RunInstall(host_, downloader_, files_);
    WriteText(ServerFile("KVT.exe"), "program v2");
    RunInstall(host_, downloader_, files_);

    EXPECT_EQ(host_.log,
              (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"), "OK"}));
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program v2");
    EXPECT_EQ(Requests("GET /Updates/KVT/KVT.exe"), 2);
    EXPECT_EQ(host_.folderLinkClicks, 2);
}

TEST_F(InstallWorkflowTest, ClickBetweenFilesRunsANestedInstallation)
{
    Publish({"Resources\\KVT.ini", "one.txt", "two.txt"}, {{"one.txt", "1"}, {"two.txt", "2"}});
    // The first file-level pause (after clearing the log comes first) gets a click.
    bool clicked = false;
    host_.onProcessMessages = [&](int count) {
        if (count == 2 && !clicked) {
            clicked = true;
            RunInstall(host_, downloader_, files_);
        }
    };

    RunInstall(host_, downloader_, files_);

    // The nested run cleared the log and ran to its end; the outer run then
    // went on with its next entry and ended in its own final step.
    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("one.txt"),
                                                   Local("two.txt"), "OK", Local("two.txt"), "OK"}));
    EXPECT_EQ(Requests("GET /Updates/KVT/one.txt"), 2);
    EXPECT_EQ(Requests("GET /Updates/KVT/two.txt"), 2);
    EXPECT_EQ(host_.folderLinkClicks, 2);
}

TEST_F(InstallWorkflowTest, NamesHoldingUrlSyntaxAreFetchedAsTheFilesOfThoseNames)
{
    // Each of these names would fetch another file if it went on the wire
    // as it is written. ("?" cannot stand in a Windows file name.)
#if defined(_WIN32)
    Publish({"Resources\\KVT.ini", "KVT.exe#frag", "%2e%2e\\evil.txt", "100%.txt", "KVT.exe"},
            {{"KVT.exe#frag", "fragment"},
             {"%2e%2e/evil.txt", "literal folder"},
             {"100%.txt", "percent"},
             {"KVT.exe", "program"}});
#else
    Publish({"Resources\\KVT.ini", "KVT.exe#frag", "KVT.exe?x=1", "%2e%2e\\evil.txt", "100%.txt", "KVT.exe"},
            {{"KVT.exe#frag", "fragment"},
             {"KVT.exe?x=1", "query"},
             {"%2e%2e/evil.txt", "literal folder"},
             {"100%.txt", "percent"},
             {"KVT.exe", "program"}});
#endif
    WriteText(top_ / "www" / "Updates" / "evil.txt", "outside");

    Install();

    EXPECT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(ReadText(dest_ / "KVT.exe#frag"), "fragment");
#if !defined(_WIN32)
    EXPECT_EQ(ReadText(dest_ / "KVT.exe?x=1"), "query");
#endif
    EXPECT_EQ(ReadText(dest_ / "%2e%2e" / "evil.txt"), "literal folder");
    EXPECT_EQ(ReadText(dest_ / "100%.txt"), "percent");
}

TEST_F(InstallWorkflowTest, NameOutsideTheCodePageFailsCleanly)
{
    // The manifest is UTF-8 with a mark; the name became "?.txt" when read.
    WriteText(ServerFile("Resources/KVT.ini"), "\xEF\xBB\xBF[UpdateFiles]\r\nResources\\KVT.ini\r\n日.txt\r\n");
    WriteText(ServerFile("日.txt"), "text");
    WriteText(ServerFile("_.txt"), "other");

    Install();

    EXPECT_EQ(host_.log.back(), Failed("?.txt"));
#if defined(_WIN32)
    // A name Windows cannot hold: nothing is asked for.
    EXPECT_EQ(Requests("GET /Updates/KVT/%3F.txt"), 0);
#else
    EXPECT_EQ(Requests("GET /Updates/KVT/%3F.txt"), 1);
#endif
    EXPECT_FALSE(fs::exists(dest_ / "?.txt"));
}

TEST_F(InstallWorkflowTest, SignedManifestInstalls)
{
    SignWithNewKey();
    Publish({"Resources\\KVT.ini", "KVT.exe", "Data\\a.txt"}, {{"KVT.exe", "program"}, {"Data/a.txt", "A"}}, true);

    Install();

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"),
                                                   Local("Data/a.txt"), "OK"}));
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");
    EXPECT_EQ(Requests("GET /Updates/KVT/Resources/KVT.ini.sig"), 1);
    // The signature is kept beside the manifest, for the next run to trust
    // its publication number; the copy written before the manifest goes once
    // the kept one is written.
    EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini.sig"), ReadText(ServerFile("Resources/KVT.ini.sig")));
    EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.sig.new"));
}

// An attacker on the path replays an older publication exactly as the maker
// signed it: a keyed installer takes it for a manifest not fetched and
// changes nothing. The clock stands at 2027-01-02 12:00:00 UTC; the installed
// publication is of the day before.
TEST_F(InstallWorkflowTest, PublicationOlderFutureOrExpiredChangesNothing)
{
    SignWithNewKey();
    const std::string installed = "[Publication]\r\nNumber=20270101120000\r\n";
    struct Case {
        const char* name;
        std::string publication;
        FailureCategory reason;  // kNone: installs
    };
    const Case cases[] = {
        {"an older number", "[Publication]\r\nNumber=20261231235959\r\n", Why::kOlderPublication},
        {"no section, number 0", "", Why::kOlderPublication},
        {"no number in the section", "[Publication]\r\n", Why::kOlderPublication},
        {"the same number (a repair)", installed, Why::kNone},
        {"a newer number", "[publication]\r\nnumber=20270102115959\r\n", Why::kNone},
        {"exactly a day ahead", "[Publication]\r\nNumber=20270103120000\r\n", Why::kNone},
        {"more than a day ahead", "[Publication]\r\nNumber=20270103120001\r\n", Why::kFuturePublication},
        {"expired", "[Publication]\r\nNumber=20270102000000\r\nExpires=2027-01-02 12:00:00\r\n",
         Why::kExpiredPublication},
        {"not expired yet", "[Publication]\r\nNumber=20270102000000\r\nExpires=2027-01-02 12:00:01\r\n", Why::kNone},
        {"a malformed number", "[Publication]\r\nNumber=2027010212000\r\n", Why::kNotAManifest},
        {"a number that is no time", "[Publication]\r\nNumber=20271302120000\r\n", Why::kNotAManifest},
        {"a repeated number", "[Publication]\r\nNumber=20270102000000\r\nNumber=20270102000000\r\n", Why::kNotAManifest},
        {"a malformed expiry", "[Publication]\r\nNumber=20270102000000\r\nExpires=2027-01-03\r\n", Why::kNotAManifest},
        {"a repeated expiry",
         "[Publication]\r\nNumber=20270102000000\r\nExpires=2027-02-01 00:00:00\r\nExpires=2027-02-01 "
         "00:00:00\r\n",
         Why::kNotAManifest},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest_);
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "installed"}}, true, installed);
        ASSERT_EQ(Install().category, Why::kNone) << c.name;
        const std::string installedManifest = ReadText(dest_ / "Resources/KVT.ini");
        const std::string installedSignature = ReadText(dest_ / "Resources/KVT.ini.sig");
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "served"}}, true, c.publication);

        EXPECT_EQ(Install().category, c.reason) << c.name;

        if (c.reason == Why::kNone) {
            EXPECT_EQ(host_.log.back(), "OK") << c.name;
            EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "served") << c.name;
            EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini.sig"), ReadText(ServerFile("Resources/KVT.ini.sig")))
                << c.name;
        } else {
            EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}))
                << c.name;
            EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "installed") << c.name;
            EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installedManifest) << c.name;
            EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini.sig"), installedSignature) << c.name;
        }
    }
}

// The installed manifest's number counts only while its kept signature (or
// the copy written before it) verifies: a number raised on disk, or a
// signature lost, counts as 0 and cannot hold back a publication of the
// maker's.
TEST_F(InstallWorkflowTest, InstalledNumberCountsOnlyWithItsKeptSignature)
{
    SignWithNewKey();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the number raised on disk",
         [&] {
             std::string text = ReadText(dest_ / "Resources/KVT.ini");
             text.replace(text.find("Number=20270101120000"), 21, "Number=99991231235959");
             WriteText(dest_ / "Resources/KVT.ini", text);
         }},
        {"the signature removed",
         [&] {
             fs::remove(dest_ / "Resources/KVT.ini.sig");
             fs::remove(dest_ / "Resources/KVT.ini.sig.new");
         }},
        {"a signature of another key",
         [&] {
             const std::string foreign = SignMessage(NewKeyPair().privatePem, ReadText(dest_ / "Resources/KVT.ini"));
             WriteText(dest_ / "Resources/KVT.ini.sig", foreign);
             WriteText(dest_ / "Resources/KVT.ini.sig.new", foreign);
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest_);
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "installed"}}, true,
                "[Publication]\r\nNumber=20270101120000\r\n");
        ASSERT_EQ(Install().category, Why::kNone) << c.name;
        c.change();
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "served"}}, true,
                "[Publication]\r\nNumber=20261231000000\r\n");

        EXPECT_EQ(Install().category, Why::kNone) << c.name;

        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "served") << c.name;
    }
}

// A newer publication whose signature could not be kept (here a folder in
// its way) still holds back an older one: the copy of the signature written
// before the manifest vouches for the manifest now installed.
TEST_F(InstallWorkflowTest, KeptSignatureNotWrittenStillRefusesAnOlderPublication)
{
    SignWithNewKey();
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "installed"}}, true,
            "[Publication]\r\nNumber=20270101120000\r\n");
    ASSERT_EQ(Install().category, Why::kNone);
    fs::remove(dest_ / "Resources/KVT.ini.sig");
    fs::create_directory(dest_ / "Resources/KVT.ini.sig");
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "newer"}}, true,
            "[Publication]\r\nNumber=20270102110000\r\n");
    bool newerInstalled = false;
    try {
        newerInstalled = Install().category == Why::kNone;
    } catch (const PlatformError&) {
    }
    ASSERT_FALSE(newerInstalled);
    ASSERT_NE(ReadText(dest_ / "Resources/KVT.ini").find("Number=20270102110000"), std::string::npos);

    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "older"}}, true,
            "[Publication]\r\nNumber=20261231000000\r\n");

    EXPECT_EQ(Install().category, Why::kOlderPublication);
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "installed");
    EXPECT_TRUE(fs::exists(dest_ / "Resources/KVT.ini.sig.new"));
}

// A user's clock ran a year ahead, and the installation took a number a year
// ahead. Once the clock is right, that number is not one the installer would
// take, and counts for none: the maker's publication installs at once, and
// from then on an older one is refused again.
TEST_F(InstallWorkflowTest, NumberTakenUnderAClockAheadStopsCountingOnceTheClockIsRight)
{
    SignWithNewKey();
    const TDateTime right = clock_.utc;  // 2027-01-02 12:00:00
    clock_.utc = right + 365;
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "a year ahead"}}, true,
            "[Publication]\r\nNumber=20280102115900\r\n");
    ASSERT_EQ(Install().category, Why::kNone);
    clock_.utc = right;
    struct Case {
        const char* number;
        FailureCategory reason;
    };
    std::string installed = "a year ahead";
    for (const Case& c : {Case{"20270102110000", Why::kNone}, Case{"20270102100000", Why::kOlderPublication}}) {
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", c.number}}, true,
                std::string("[Publication]\r\nNumber=") + c.number + "\r\n");

        EXPECT_EQ(Install().category, c.reason) << c.number;

        if (c.reason == Why::kNone)
            installed = c.number;
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), installed) << c.number;
    }
}

// Built with a signing key and a backup key after it, as docs/maker.md tells.
class KeyRetirementTest : public InstallWorkflowTest {
protected:
    KeyRetirementTest() { settings_.manifestPublicKeys = {signing_.publicPem, backup_.publicPem}; }

    // KVT.exe holding content, signed with key, numbered number (the clock
    // stands at 2027-01-02 12:00:00), the lines after the number.
    void PublishSigned(const KeyPair& key, const std::string& content, const std::string& number,
                       const std::string& lines = {})
    {
        signingKey_ = key.privatePem;
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", content}}, true,
                "[Publication]\r\nNumber=" + number + "\r\n" + lines);
    }
    static std::string Retire(const std::vector<std::string>& publicKeys)
    {
        std::string line = "RetireKeys=";
        for (const std::string& key : publicKeys)
            line += (key == publicKeys.front() ? "" : ",") + PublicKeyFingerprint(key);
        return line + "\r\n";
    }

    const KeyPair signing_ = NewKeyPair();
    const KeyPair backup_ = NewKeyPair();
};

// A thief of the signing key publishes a number as far ahead as installers
// take. The maker's recovery, signed with the backup key and numbered by the
// maker's clock, retires the stolen key: it installs, and the thief's next
// publication is refused, whatever its number.
TEST_F(KeyRetirementTest, BackupKeyRetiresAStolenKeyWhateverTheThiefsNumber)
{
    PublishSigned(signing_, "maker", "20270102110000");
    ASSERT_EQ(Install().category, Why::kNone);
    PublishSigned(signing_, "thief", "20270103115900");
    ASSERT_EQ(Install().category, Why::kNone);

    PublishSigned(backup_, "recovered", "20270102120000", Retire({signing_.publicPem}));

    EXPECT_EQ(Install().category, Why::kNone);
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "recovered");

    const std::string installed = ReadText(dest_ / "Resources/KVT.ini");
    PublishSigned(signing_, "thief again", "20270103115959");

    EXPECT_EQ(Install().category, Why::kRetiredKey);
    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}));
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "recovered");
    EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installed);
}

// The maker's publications after the recovery need not name the retired key
// again: it stays retired, run after run, also when a run broke off between
// its writes (one of them refused, as a kill or a full disk would stop it).
TEST_F(KeyRetirementTest, RetiredKeyStaysRetiredThroughLaterPublicationsAndBrokenRuns)
{
    for (const char* refused :
         {"", "Resources/KVT.ini.sig.new", "Resources/KVT.ini.retired", "Resources/KVT.ini", "Resources/KVT.ini.sig"}) {
        fs::remove_all(dest_);
        downloader_.refusedSave.clear();
        PublishSigned(backup_, "recovered", "20270102100000", Retire({signing_.publicPem}));
        ASSERT_EQ(Install().category, Why::kNone) << refused;
        PublishSigned(backup_, "later", "20270102110000");
        downloader_.refusedSave = refused;
        EXPECT_EQ(Install().category == Why::kNone, *refused == '\0') << refused;
        downloader_.refusedSave.clear();
        PublishSigned(backup_, "latest", "20270102113000");
        ASSERT_EQ(Install().category, Why::kNone) << refused;

        PublishSigned(signing_, "thief", "20270102115959");

        EXPECT_EQ(Install().category, Why::kRetiredKey) << refused;
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "latest") << refused;
    }
}

// A run of a publication that names the retired key again breaks off
// before its manifest is in place, after a later one that did not name it:
// what keeps the key retired is still on disk, and the thief's publication is
// refused.
TEST_F(KeyRetirementTest, RunNamingARetiredKeyAgainBrokenOffKeepsItRetired)
{
    for (const char* refused : {"Resources/KVT.ini.sig.new", "Resources/KVT.ini"}) {
        fs::remove_all(dest_);
        PublishSigned(backup_, "recovered", "20270102100000", Retire({signing_.publicPem}));
        ASSERT_EQ(Install().category, Why::kNone) << refused;
        PublishSigned(backup_, "later", "20270102110000");
        ASSERT_EQ(Install().category, Why::kNone) << refused;
        PublishSigned(backup_, "again", "20270102113000", Retire({signing_.publicPem}));
        downloader_.refusedSave = refused;
        EXPECT_NE(Install().category, Why::kNone) << refused;
        downloader_.refusedSave.clear();

        PublishSigned(signing_, "thief", "20270102115959");

        EXPECT_EQ(Install().category, Why::kRetiredKey) << refused;
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "later") << refused;
    }
}

// Only a key that comes after another in the build retires it: the backup
// key retires the signing key, never the other way round, so that a thief of
// the signing key cannot retire the backup key. A key of another build means
// nothing to this one.
TEST_F(KeyRetirementTest, OnlyAKeyLaterInTheBuildRetiresAKey)
{
    const std::string stranger = NewKeyPair().publicPem;
    struct Case {
        const char* name;
        const KeyPair& signer;
        std::string lines;
        FailureCategory reason;
        bool signingKeyRetired;  // afterwards
    };
    const Case cases[] = {
        {"the backup key retires the signing key", backup_, Retire({signing_.publicPem}), Why::kNone, true},
        {"with another build's key", backup_, Retire({stranger, signing_.publicPem}), Why::kNone, true},
        {"the backup key retires another build's key", backup_, Retire({stranger}), Why::kNone, false},
        {"the signing key names the backup key", signing_, Retire({backup_.publicPem}), Why::kBadSignature, false},
        {"the signing key names itself", signing_, Retire({signing_.publicPem}), Why::kBadSignature, false},
        {"the backup key names itself", backup_, Retire({signing_.publicPem, backup_.publicPem}), Why::kBadSignature,
         false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest_);
        PublishSigned(c.signer, c.name, "20270102100000", c.lines);
        EXPECT_EQ(Install().category, c.reason) << c.name;
        PublishSigned(backup_, "backup", "20270102103000");
        EXPECT_EQ(Install().category, Why::kNone) << c.name;

        PublishSigned(signing_, "signing", "20270102110000");

        EXPECT_EQ(Install().category, c.signingKeyRetired ? Why::kRetiredKey : Why::kNone) << c.name;
    }
}

// What keeps a key retired is the maker's signed publication that retired
// it: a retirement changed on disk retires nothing.
TEST_F(KeyRetirementTest, KeptRetirementEditedOnDiskRetiresNothing)
{
    PublishSigned(backup_, "recovered", "20270102100000", Retire({signing_.publicPem}));
    ASSERT_EQ(Install().category, Why::kNone);
    PublishSigned(backup_, "later", "20270102110000");
    ASSERT_EQ(Install().category, Why::kNone);
    const fs::path kept = dest_ / "Resources/KVT.ini.retired";
    std::string retirement = ReadText(kept);
    const std::string fingerprint = PublicKeyFingerprint(signing_.publicPem);
    ASSERT_NE(retirement.find(fingerprint), std::string::npos);
    retirement.replace(retirement.find(fingerprint), fingerprint.size(), PublicKeyFingerprint(backup_.publicPem));
    WriteText(kept, retirement);

    PublishSigned(backup_, "backup", "20270102113000");

    EXPECT_EQ(Install().category, Why::kNone);
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "backup");
}

// Without a key nothing vouches for a number or a retirement: the
// publication is not judged, and nothing is kept for it.
TEST_F(InstallWorkflowTest, UnkeyedInstallerIgnoresThePublication)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}}, true,
            "[Publication]\r\nNumber=99991231235959\r\nExpires=2000-01-01 00:00:00\r\nRetireKeys=" +
                PublicKeyFingerprint(NewKeyPair().publicPem) + "\r\n");

    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");
    EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.sig"));
    EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.retired"));
}

TEST_F(InstallWorkflowTest, ManifestWithoutAValidSignatureChangesNothing)
{
    SignWithNewKey();
    const std::string manifest = Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}}, true);
    const std::string signature = ReadText(ServerFile("Resources/KVT.ini.sig"));
    const std::string installedManifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n";
    const std::string hashLine = manifest.substr(manifest.find("[UpdateFileHashes]\r\n") + 20);
    struct Case {
        const char* name;
        std::string manifest;
        std::optional<std::string> signature;  // none: no .sig on the server
        FailureCategory reason;
    };
    const Case cases[] = {
        {"another key", manifest, SignMessage(NewKeyPair().privatePem, manifest), Why::kBadSignature},
        {"a signature of another manifest", manifest, SignMessage(signingKey_, installedManifest), Why::kBadSignature},
        {"empty", manifest, "", Why::kUnexpectedAnswer},
        {"truncated", manifest, signature.substr(0, signature.size() - 3), Why::kBadSignature},
        {"an HTML error page", manifest, "<html><body>404 Not Found</body></html>", Why::kBadSignature},
        {"missing", manifest, std::nullopt, Why::kServerStatus},
        {"hash section changed after signing",
         manifest.substr(0, manifest.size() - hashLine.size()) + "0" + hashLine.substr(1), signature,
         Why::kBadSignature},
        // Signed names alone would let any file through.
        {"signed, but without sizes and hashes", installedManifest, SignMessage(signingKey_, installedManifest),
         Why::kNotAManifest},
    };
    for (const Case& c : cases) {
        WriteText(dest_ / "Resources/KVT.ini", installedManifest);
        WriteText(dest_ / "KVT.exe", "installed program");
        WriteText(ServerFile("Resources/KVT.ini"), c.manifest);
        fs::remove(ServerFile("Resources/KVT.ini.sig"));
        if (c.signature)
            WriteText(ServerFile("Resources/KVT.ini.sig"), *c.signature);

        EXPECT_EQ(Install().category, c.reason) << c.name;

        EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")})) << c.name;
        EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installedManifest) << c.name;
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "installed program") << c.name;
    }
    EXPECT_EQ(Requests("GET /Updates/KVT/KVT.exe"), 0);
}

TEST_F(InstallWorkflowTest, ABackupKeyIsTrustedAsTheFirstAndNoOtherKey)
{
    // Built with the maker's key and a backup key kept offline: once the
    // first is lost, the maker signs with the backup.
    const KeyPair first = NewKeyPair();
    const KeyPair backup = NewKeyPair();
    settings_.manifestPublicKeys = {first.publicPem, backup.publicPem};
    struct Case {
        const char* name;
        std::string signingKey;
        bool installs;
    };
    for (const Case& c : {Case{"the first key", first.privatePem, true}, Case{"the backup key", backup.privatePem, true},
                          Case{"a third key", NewKeyPair().privatePem, false}}) {
        fs::remove_all(dest_);
        signingKey_ = c.signingKey;
        Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", c.name}}, true);

        Install();

        if (c.installs) {
            EXPECT_EQ(host_.log.back(), "OK") << c.name;
            EXPECT_EQ(ReadText(dest_ / "KVT.exe"), c.name);
        } else {
            EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}))
                << c.name;
            EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini")) << c.name;
            EXPECT_FALSE(fs::exists(dest_ / "KVT.exe")) << c.name;
        }
    }
}

TEST_F(InstallWorkflowTest, FileUnlikeItsListingIsRefusedAndTheOldOneKept)
{
    Publish({"Resources\\KVT.ini", "KVT.exe", "Data\\a.txt"}, {{"KVT.exe", "program"}, {"Data/a.txt", "ABCDEF"}}, true);
    for (const std::string served : {"ABCDEx", "ABCDE", "ABCDEFG"}) {
        WriteText(dest_ / "Data/a.txt", "installed");
        WriteText(ServerFile("Data/a.txt"), served);

        EXPECT_EQ(Install().category, Why::kCheckMismatch) << served;

        EXPECT_EQ(host_.log.back(), Failed("Data/a.txt")) << served;
        EXPECT_EQ(ReadText(dest_ / "Data/a.txt"), "installed") << served;
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dest_ / "Data"))
            names.push_back(item.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << served;
    }
}

TEST_F(InstallWorkflowTest, UpdateFetchesOnlyTheFilesThatChanged)
{
    SignWithNewKey();
    std::vector<std::string> entries{"Resources\\KVT.ini", "KVT.exe"};
    std::vector<std::pair<std::string, std::string>> files{{"KVT.exe", "program"}};
    for (int i = 0; i < 20; ++i) {
        entries.push_back("Data\\file" + std::to_string(i) + ".dat");
        files.push_back({"Data/file" + std::to_string(i) + ".dat", std::string(1000 + i, static_cast<char>('a' + i))});
    }
    Publish(entries, files, true);
    Install();
    ASSERT_EQ(host_.log.back(), "OK");
    const std::vector<std::string> firstLog = host_.log;

    // Version two changes one file and keeps its size; one installed file
    // was damaged meanwhile.
    files[7].second[500] = '!';
    Publish(entries, files, true);
    WriteText(dest_ / "Data/file12.dat", std::string(1012, '?'));
    const std::string before = server_.AccessLog();
    Install();

    EXPECT_EQ(host_.log, firstLog);
    EXPECT_EQ(ReadText(dest_ / "Data/file6.dat"), files[7].second);
    EXPECT_EQ(ReadText(dest_ / "Data/file12.dat"), files[13].second);
    const std::string requests = server_.AccessLog().substr(before.size());
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 4) << requests;
    for (const char* path : {"Resources/KVT.ini ", "Resources/KVT.ini.sig ", "Data/file6.dat ", "Data/file12.dat "})
        EXPECT_NE(requests.find(std::string("GET /Updates/KVT/") + path), std::string::npos) << path << requests;
}

// Files the manifest lists as executable get the executable bits wherever
// they have read bits, when placed and when found unchanged in place; never
// set-user-ID; files it does not list are left as they are.
TEST_F(InstallWorkflowTest, ListedExecutablesGetTheirExecutableBits)
{
    const std::vector<std::string> entries{"Resources\\KVT.ini", "KVT.exe", "bin\\run.sh", "Data\\a.txt"};
    const std::vector<std::pair<std::string, std::string>> files{{"KVT.exe", "program"},
                                                                 {"bin/run.sh", "#!/bin/sh"},
                                                                 {"Data/a.txt", "text"}};
    const std::string manifest = Publish(entries, files, true);
    const std::string modes = "[UpdateFileModes]\r\nKVT.exe\r\nbin\\run.sh\r\n";
    WriteText(ServerFile("Resources/KVT.ini"), manifest + modes);
#if !defined(_WIN32)
    const mode_t umaskBefore = umask(022);
    // Permissions with the set-user-ID, set-group-ID and sticky bits.
    const auto mode = [this](const std::string& relative) {
        return static_cast<unsigned>(fs::status(dest_ / relative).permissions() & fs::perms::mask);
    };
#endif

    Install();
    ASSERT_EQ(host_.log.back(), "OK");
#if !defined(_WIN32)
    EXPECT_EQ(mode("KVT.exe"), 0755u);
    EXPECT_EQ(mode("bin/run.sh"), 0755u);
    EXPECT_EQ(mode("Data/a.txt"), 0644u);

    // Found unchanged in place (nothing fetched again), each gets the bits
    // it lost, and a set-user-ID bit given meanwhile goes.
    fs::permissions(dest_ / "KVT.exe", static_cast<fs::perms>(0640));
    fs::permissions(dest_ / "bin/run.sh", static_cast<fs::perms>(04755));
    const std::string before = server_.AccessLog();
    Install();
    ASSERT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(server_.AccessLog().substr(before.size()).find("KVT.exe"), std::string::npos);
    EXPECT_EQ(mode("KVT.exe"), 0750u);
    EXPECT_EQ(mode("bin/run.sh"), 0755u);

    // No longer listed: left alone, whatever its mode.
    WriteText(ServerFile("Resources/KVT.ini"), manifest);
    fs::permissions(dest_ / "KVT.exe", static_cast<fs::perms>(0600));
    fs::permissions(dest_ / "Data/a.txt", static_cast<fs::perms>(0700));
    Install();
    ASSERT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(mode("KVT.exe"), 0600u);
    EXPECT_EQ(mode("Data/a.txt"), 0700u);
    umask(umaskBefore);
#endif
}

#if !defined(_WIN32)
// A second name of a file outside (a hard link), or a symbolic link to one,
// planted in the destination with the listed content: it counts as changed,
// the file is fetched and put in its place, and only the new file gets the
// executable bits.
TEST_F(InstallWorkflowTest, LinkInPlaceOfAnExecutableIsReplacedNotFollowed)
{
    const std::string manifest = Publish({"Resources\\KVT.ini", "KVT.exe", "run.sh"},
                                         {{"KVT.exe", "program"}, {"run.sh", "#!/bin/sh"}}, true);
    WriteText(ServerFile("Resources/KVT.ini"), manifest + "[UpdateFileModes]\r\nKVT.exe\r\nrun.sh\r\n");
    const mode_t umaskBefore = umask(022);
    WriteText(top_ / "outside.exe", "program");
    WriteText(top_ / "outside.sh", "#!/bin/sh");
    fs::create_directories(dest_);
    fs::create_hard_link(top_ / "outside.exe", dest_ / "KVT.exe");
    fs::create_symlink(top_ / "outside.sh", dest_ / "run.sh");
    const auto mode = [](const fs::path& path) {
        return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::mask);
    };

    EXPECT_EQ(Install().category, Why::kNone);
    umask(umaskBefore);

    for (const fs::path& outside : {top_ / "outside.exe", top_ / "outside.sh"})
        EXPECT_EQ(mode(outside), 0644u) << outside;
    EXPECT_EQ(fs::hard_link_count(top_ / "outside.exe"), 1u);
    for (const char* name : {"KVT.exe", "run.sh"}) {
        EXPECT_EQ(Requests(std::string("GET /Updates/KVT/") + name), 1) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest_ / name))) << name;
        EXPECT_EQ(mode(dest_ / name), 0755u) << name;
    }
    // Nor is a file of two names ever given the bits by either.
    fs::create_hard_link(top_ / "outside.exe", top_ / "second.exe");
    EXPECT_FALSE(files_.MakeExecutable(NarrowString((top_ / "second.exe").string())));
    EXPECT_EQ(mode(top_ / "outside.exe"), 0644u);
}
#endif

TEST_F(OneAtATimeWorkflowTest, EntryListedTwiceIsCheckedAgainstEachOfItsLines)
{
    const std::string hashOf1 = [] {
        Sha256 hash;
        hash.Update("1");
        return hash.HexDigest();
    }();
    const std::string hashOf2 = [] {
        Sha256 hash;
        hash.Update("2");
        return hash.HexDigest();
    }();
    // The first listing is right for the served file, the second is not:
    // the file stays as the first listing had it, and the run fails there.
    WriteText(ServerFile("Resources/KVT.ini"),
              "[UpdateFiles]\r\nResources\\KVT.ini\r\na.txt\r\na.txt\r\nKVT.exe\r\n"
              "[UpdateFileHashes]\r\n" +
                  hashOf1 + " 1 a.txt\r\n" + hashOf2 + " 1 a.txt\r\n" + hashOf1 + " 1 KVT.exe\r\n");
    WriteText(ServerFile("a.txt"), "1");
    WriteText(ServerFile("KVT.exe"), "1");

    Install();

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("a.txt"),
                                                   Failed("a.txt")}));
    EXPECT_EQ(ReadText(dest_ / "a.txt"), "1");
    EXPECT_EQ(Requests("KVT.exe"), 0);
}

#if defined(_WIN32)
// A site of files held in memory, by their path below the product's folder:
// names that no Windows folder can hold, or not side by side.
class MemorySite {
public:
    explicit MemorySite(std::map<std::string, std::string> files)
        : files_(std::move(files)), server_([this](testing::RawConnection& connection) { Serve(connection); })
    {
    }
    std::u16string Address() const { return Utf8ToUtf16("www.127.0.0.1:" + std::to_string(server_.Port())); }
    // The requests for a path, compared byte for byte once decoded.
    int Requests(const std::string& path) const
    {
        const std::vector<std::string> requests = server_.Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [&](const std::string& request) { return PathOf(request) == path; }));
    }

private:
    // The percent-decoded path of a request below the product's folder.
    static std::string PathOf(const std::string& request)
    {
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        std::string decoded;
        for (std::size_t i = std::string("/Updates/KVT/").size(); i < path.size(); ++i) {
            if (path[i] == '%' && i + 2 < path.size()) {
                decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        return decoded;
    }

    void Serve(testing::RawConnection& connection)
    {
        for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
            const auto file = files_.find(PathOf(request));
            connection.Send(file == files_.end() ? testing::RawAnswer("404 Not Found", "")
                                                 : testing::RawAnswer("200 OK", file->second));
        }
    }

    const std::map<std::string, std::string> files_;
    testing::RawHttpServer server_;
};

std::string CheckLine(const std::string& entry, const std::string& content)
{
    Sha256 hash;
    hash.Update(content);
    return FileCheckLine(NarrowString(entry), {static_cast<std::int64_t>(content.size()), hash.HexDigest()}).Bytes() +
           "\r\n";
}

// A name Windows refuses, or would change, is a file that cannot be fetched:
// its log line, never an error box, and nothing after it is fetched.
TEST_F(InstallWorkflowTest, EntryWindowsCannotHoldIsAFileThatCannotBeFetched)
{
    for (const std::string entry : {"q?.txt", "Data\\a<b.txt", "a|b", "readme.txt.", "readme.txt ", "Data.\\x.txt",
                                    "CON.txt", "Data\\nul.tar.gz", "com1", "tab\t.txt"}) {
        // Served, so that only the name stands in the way.
        const std::string served = ReplaceAll(NarrowString(entry), NarrowString("\\"), NarrowString("/")).Bytes();
        MemorySite site(
            {{"Resources/KVT.ini", "[UpdateFiles]\r\nResources\\KVT.ini\r\nfirst.txt\r\n" + entry + "\r\nKVT.exe\r\n"},
             {"first.txt", "1"},
             {served, "content"},
             {"KVT.exe", "program"}});
        host_.site = site.Address();

        ASSERT_NO_THROW(Install()) << entry;

        const std::string localPath =
            Local(ReplaceAll(NarrowString(entry), NarrowString("\\"), PathSeparator()).Bytes());
        EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"),
                                                       Local("first.txt"), "Ошибка при получении файла - " + localPath}))
            << entry;
        EXPECT_EQ(site.Requests(served), 0) << entry;
        EXPECT_EQ(site.Requests("KVT.exe"), 0) << entry;
        EXPECT_FALSE(fs::exists(dest_ / "KVT.exe")) << entry;
    }
}

// Two entries that Windows takes for one file are one entry listed twice: the
// later is fetched from the first one's address against its own check, so the
// file never holds the other's content.
TEST_F(InstallWorkflowTest, EntriesWindowsTakesForOneFileAreOneEntryListedTwice)
{
    struct Case {
        const char* what;
        std::string manifest;
        std::string kvtContent;  // what the server holds as kvt.exe
        std::vector<std::string> log;
        int upperRequests;
    };
    const std::string head = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\kvt.exe\r\nkvt.exe\r\n";
    const std::string common = CheckLine("Data\\kvt.exe", "data");
    const Case cases[] = {
        {"other content, checked",
         head + "[UpdateFileHashes]\r\n" + CheckLine("KVT.exe", "program") + common + CheckLine("kvt.exe", "other"),
         "other",
         {Local("KVT.exe"), Local("Data/kvt.exe"), "Ошибка при получении файла - " + Local("KVT.exe")},
         2},
        {"the same content, checked",
         head + "[UpdateFileHashes]\r\n" + CheckLine("KVT.exe", "program") + common + CheckLine("kvt.exe", "program"),
         "program",
         {Local("KVT.exe"), Local("Data/kvt.exe"), Local("KVT.exe"), "OK"},
         1},
        {"other content, no checks", head, "other", {Local("KVT.exe"), Local("Data/kvt.exe"), Local("KVT.exe"), "OK"}, 2},
        {"the manifest's own entry in other letters",
         "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nresources\\kvt.INI\r\n",
         "",
         {Local("KVT.exe"), "OK"},
         1},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest_);
        MemorySite site({{"Resources/KVT.ini", c.manifest},
                         {"resources/kvt.INI", "not the manifest"},
                         {"KVT.exe", "program"},
                         {"kvt.exe", c.kvtContent},
                         {"Data/kvt.exe", "data"}});
        host_.site = site.Address();

        Install();

        std::vector<std::string> log{"Скачиваем файлы...", Local("Resources/KVT.ini")};
        log.insert(log.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(host_.log, log) << c.what;
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program") << c.what;
        EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), c.manifest) << c.what;
        EXPECT_EQ(site.Requests("KVT.exe"), c.upperRequests) << c.what;
        EXPECT_EQ(site.Requests("kvt.exe"), 0) << c.what;
        EXPECT_EQ(site.Requests("resources/kvt.INI"), 0) << c.what;
    }
}
#endif

#if !defined(_WIN32)
// The site over https, served by nginx with one certificate of a test
// authority made for this suite. Each bad certificate differs from the good
// one in one thing only.
struct TlsCase {
    const char* name;
    const char* certificate;  // in the suite's folder of certificates
    bool trustTestAuthority;  // false: the transfer trusts the system's store
    bool installs;
};

// The test authority and its certificates (tests/support/make_test_pki.sh),
// made once for a suite into a folder of its own below the temporary folder.
void MakeTestPki(fs::path& folder, const std::string& name)
{
    folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    const std::string command = std::string("bash '") + TEST_PKI_SCRIPT + "' '" + folder.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class HttpsInstallTest : public InstallWorkflowTest, public ::testing::WithParamInterface<TlsCase> {
protected:
    HttpsInstallTest()
        : InstallWorkflowTest(testing::NginxTls{Certificates() / (std::string(GetParam().certificate) + ".pem"),
                                                Certificates() / (std::string(GetParam().certificate) + ".key")},
                              CurlTransferOptions{{},
                                                  GetParam().trustTestAuthority ? (Certificates() / "ca.pem").string()
                                                                                : std::string()})
    {
        settings_.https = true;
    }

    static void SetUpTestSuite() { MakeTestPki(Certificates(), "installer-tls"); }

    static void TearDownTestSuite() { fs::remove_all(Certificates()); }

    static fs::path& Certificates()
    {
        static fs::path folder;
        return folder;
    }
};

TEST_P(HttpsInstallTest, InstallsOnlyWhenTheCertificateChecksOut)
{
    SignWithNewKey();
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}}, true);

    // The transfer on its own, then the installation.
    const NarrowString url("https://" + server_.HostAndPort() + "/Updates/KVT/KVT.exe");
    const int fetched = downloader_.DownloadFile(url, NarrowString((top_ / "probe").string()), nullptr);
    const FailureCategory probeReason = downloader_.LastFailure().category;
    const FailureReason reason = Install();

    if (GetParam().installs) {
        EXPECT_EQ(fetched, 7);
        EXPECT_EQ(probeReason, Why::kNone);
        EXPECT_EQ(reason.category, Why::kNone);
        EXPECT_EQ(host_.log,
                  (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"), "OK"}));
        EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");
        EXPECT_EQ(Requests("GET /Updates/KVT/Resources/KVT.ini.sig"), 1);
    } else {
        EXPECT_EQ(fetched, -1);
        EXPECT_EQ(probeReason, Why::kCertificate);
        EXPECT_EQ(reason.category, Why::kCertificate);
        EXPECT_NE(reason.transfer.code, 0);
        EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}));
        EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini"));
        // Refused during the handshake: no request was ever sent.
        EXPECT_EQ(Requests("GET"), 0);
    }
}

const TlsCase kTlsCases[] = {
    {"IssuedForThisServer", "good", true, true},
    {"IssuedForAnotherName", "other-name", true, false},
    {"Expired", "expired", true, false},
    {"SelfSigned", "self-signed", true, false},
    // Nothing but the system's store is trusted unless a test says otherwise.
    {"AuthorityUnknownToTheSystem", "good", false, false},
};
INSTANTIATE_TEST_SUITE_P(Certificates, HttpsInstallTest, ::testing::ValuesIn(kTlsCases),
                         [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// Files enough to keep several transfers in flight, each of its own text,
// padding bytes after it.
std::vector<std::pair<std::string, std::string>> ManyFiles(std::vector<std::string>& entries, int count,
                                                           std::size_t padding = 0)
{
    std::vector<std::pair<std::string, std::string>> files;
    entries = {"Resources\\KVT.ini"};
    for (int i = 0; i < count; ++i) {
        const std::string name = "Data/f" + std::to_string(i) + ".txt";
        entries.push_back(name);
        files.emplace_back(name, "file " + std::to_string(i) + std::string(padding, '.'));
    }
    return files;
}

// nginx offering HTTP/2 over TLS, with the suite's test authority.
class Http2InstallTest : public InstallWorkflowTest {
protected:
    Http2InstallTest()
        : InstallWorkflowTest(testing::NginxTls{Pki() / "good.pem", Pki() / "good.key", true},
                              CurlTransferOptions{{}, (Pki() / "ca.pem").string()})
    {
        settings_.https = true;
    }

    static void SetUpTestSuite() { MakeTestPki(Pki(), "installer-h2"); }

    static void TearDownTestSuite() { fs::remove_all(Pki()); }

    static fs::path& Pki()
    {
        static fs::path folder;
        return folder;
    }
};

TEST_F(Http2InstallTest, EveryFileComesOverOneHttp2Connection)
{
    std::vector<std::string> entries;
    const auto files = ManyFiles(entries, 30);
    Publish(entries, files, true);

    EXPECT_EQ(Install().category, Why::kNone);

    for (const auto& [name, text] : files)
        EXPECT_EQ(ReadText(dest_ / name), text);
    EXPECT_EQ(host_.log.size(), 2 + files.size() + 1);
    EXPECT_EQ(Requests("HTTP/2.0"), 31);
    EXPECT_EQ(Requests("HTTP/1.1"), 0);
    EXPECT_EQ(server_.ConnectionsUsed(), 1);
}

// Lowers the soft limit of open files for one test, as `ulimit -n` does.
class ScopedOpenFileLimit {
public:
    explicit ScopedOpenFileLimit(rlim_t files)
    {
        getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lower = previous_;
        lower.rlim_cur = std::min(files, previous_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~ScopedOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }
    ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
    ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

private:
    rlimit previous_{};
};

// More streams than the limit of open files leaves part files for: the files
// in flight stay within it, and every file installs.
TEST_F(Http2InstallTest, FilesInFlightStayWithinTheLimitOfOpenFiles)
{
    std::vector<std::string> entries;
    const auto files = ManyFiles(entries, 150);
    Publish(entries, files, true);
    FailureReason result{Why::kUnknown};
    {
        const ScopedOpenFileLimit limit(100);
        result = Install();
    }

    EXPECT_EQ(result.category, Why::kNone);
    for (const auto& [name, text] : files)
        EXPECT_EQ(ReadText(dest_ / name), text);
}

TEST(OpenFileLimitTest, RaisedToTheHardLimit)
{
    rlimit raised{};
    {
        const ScopedOpenFileLimit limit(64);
        RaiseOpenFileLimit();
        getrlimit(RLIMIT_NOFILE, &raised);
    }
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(raised.rlim_cur, now.rlim_max);
}

// nginx sends a kilobyte of an answer each 100 ms, so that a file of two
// takes about 200 ms: the files fetched ahead are in flight together however
// busy the machine is, and need a connection each.
class SlowServerWorkflowTest : public InstallWorkflowTest {
protected:
    SlowServerWorkflowTest()
        : InstallWorkflowTest(std::nullopt, {}, {}, "    limit_rate 10k;\n    sendfile_max_chunk 1k;")
    {
    }
};

TEST_F(SlowServerWorkflowTest, FilesOverHttpComeOverSeveralConnectionsAtMostTheLimit)
{
    std::vector<std::string> entries;
    const auto files = ManyFiles(entries, 18, 2000);
    Publish(entries, files, true);

    EXPECT_EQ(Install().category, Why::kNone);

    for (const auto& [name, text] : files)
        EXPECT_EQ(ReadText(dest_ / name), text);
    EXPECT_EQ(Requests("HTTP/1.1"), 19);
    EXPECT_GT(server_.ConnectionsUsed(), 1);
    EXPECT_LE(server_.ConnectionsUsed(), TransferLimits{}.connections);
}

TEST(HttpsTransferTest, NeverFollowsARedirectionToPlainHttp)
{
    const fs::path top = fs::temp_directory_path() / ("installer-tls-redirect-" + std::to_string(::getpid()));
    const std::string command = std::string("bash '") + TEST_PKI_SCRIPT + "' '" + (top / "pki").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    WriteText(top / "www" / "secure.txt", "over tls");
    // What a redirection to plain http would reach: it must see nothing.
    testing::NginxServer plain(top / "www");
    testing::NginxServer server(top / "www", testing::NginxTls{top / "pki" / "good.pem", top / "pki" / "good.key"},
                                "    location = /downgrade.txt { return 302 http://" + plain.HostAndPort() +
                                    "/secure.txt; }\n"
                                    "    location = /hop.txt { return 302 /secure.txt; }");
    CurlTransfer http(CurlTransferOptions{{}, (top / "pki" / "ca.pem").string()});
    LocalFileSystem files;
    Downloader downloader(http, files, nullptr);
    const auto url = [&](const char* path) { return NarrowString("https://" + server.HostAndPort() + path); };

    EXPECT_EQ(downloader.DownloadFile(url("/hop.txt"), NarrowString((top / "hop.txt").string())), 8);
    EXPECT_EQ(downloader.DownloadFile(url("/downgrade.txt"), NarrowString((top / "downgrade.txt").string())), -1);
    EXPECT_EQ(downloader.LastFailure().category, FailureCategory::kRefusedAddress);

    EXPECT_FALSE(fs::exists(top / "downgrade.txt"));
    EXPECT_EQ(plain.AccessLog(), "");
    fs::remove_all(top);
}

// A server that compresses what it serves, from a .gz the maker forgot to
// rebuild or on the fly: only the file's own bytes are asked for, so the new
// file installs.
TEST_F(InstallWorkflowTest, CompressingServerServesTheFilesOwnBytes)
{
    WriteText(ServerFile("Data/a.txt"), "old content");
    const std::string gzip = "gzip -kf '" + ServerFile("Data/a.txt").string() + "'";
    ASSERT_EQ(std::system(gzip.c_str()), 0) << gzip;
    const std::string newer = "new content";
    Publish({"Resources\\KVT.ini", "Data\\a.txt", "Data\\b.txt"}, {{"Data/a.txt", newer}, {"Data/b.txt", newer}}, true);
    const testing::NginxServer compressing(top_ / "www", std::nullopt,
                                           "    gzip_static on;\n    gzip on;\n    gzip_types *;\n"
                                           "    gzip_min_length 0;\n");
    host_.site = Utf8ToUtf16("www." + compressing.HostAndPort());

    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(ReadText(dest_ / "Data/a.txt"), newer);
    EXPECT_EQ(ReadText(dest_ / "Data/b.txt"), newer);
}
#endif

// Files that the installed manifest listed and the new one does not are
// removed when the user did not change them, and only then. Version one
// lists the base entries and before; version two the base entries and after.
class RemovalTest : public InstallWorkflowTest {
protected:
    std::string PublishVersion(const std::vector<std::string>& extra)
    {
        std::vector<std::string> entries{"Resources\\KVT.ini", "KVT.exe", "Data\\keep.txt"};
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::vector<std::pair<std::string, std::string>> served;
        for (std::size_t i = 1; i < entries.size(); ++i)
            served.push_back({ReplaceAll(NarrowString(entries[i]), NarrowString("\\"), NarrowString("/")).Bytes(),
                              Content(entries[i])});
        return Publish(entries, served, checks_);
    }

    // A file's content: its entry in small letters, the same for entries
    // that differ only in case.
    static std::string Content(std::string entry)
    {
        std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
        return entry;
    }

    // The second run's log: the listed files, then the given lines, then OK.
    std::vector<std::string> UpdateLog(const std::vector<std::string>& extra, const std::vector<std::string>& lines)
    {
        std::vector<std::string> log{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"),
                                     Local("Data/keep.txt")};
        // As the engine writes it: a '/' in an entry stays one on Windows.
        for (const std::string& entry : extra)
            log.push_back(Local("") + ReplaceAll(NarrowString(entry), NarrowString("\\"), PathSeparator()).Bytes());
        log.insert(log.end(), lines.begin(), lines.end());
        log.push_back("OK");
        return log;
    }

    std::string Removed(const std::string& relative) const { return "Удалён файл - " + Local(relative); }

    bool checks_ = true;
};

TEST_F(RemovalTest, FilesNoLongerListedGoOnlyWhenUnchanged)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::function<void()> change;    // between the runs
        std::vector<std::string> lines;  // logged before OK
        std::vector<fs::path> gone;
        std::vector<fs::path> kept;
        bool keyed = true;
    };
    std::vector<Case> cases{
        {"unchanged: removed, its emptied folders with it",
         {"Data\\old.txt", "Plugins\\Old\\old.dll"},
         {},
         [] {},
         {Removed("Data/old.txt"), Removed("Plugins/Old/old.dll")},
         {dest_ / "Data/old.txt", dest_ / "Plugins"},
         {dest_ / "Data/keep.txt", dest_ / "Resources/KVT.ini"}},
        {"changed by the user: kept",
         {"Data\\old.txt"},
         {},
         [&] { WriteText(dest_ / "Data/old.txt", "Data\\old.txX"); },
         {},
         {},
         {dest_ / "Data/old.txt"}},
        {"not listed before: kept",
         {},
         {},
         [&] { WriteText(dest_ / "Data/mine.txt", "Data\\mine.txt"); },
         {},
         {},
         {dest_ / "Data/mine.txt"}},
        {"still listed, spelt another way: kept",
         {"Data\\old.txt"},
         {"Data//./old.txt"},
         [] {},
         {},
         {},
         {dest_ / "Data/old.txt"}},
        {"listed by an unverified installed manifest: kept",
         {"Data\\old.txt"},
         {},
         [&] {
             WriteText(dest_ / "Resources/KVT.ini.sig",
                       SignMessage(NewKeyPair().privatePem, ReadText(dest_ / "Resources/KVT.ini")));
         },
         {},
         {},
         {dest_ / "Data/old.txt"}},
        {"a file that cannot be removed: logged and kept",
         {"Data\\old.txt"},
         {},
         [&] { files_.refusedRemoval = OnDisk("Data/old.txt"); },
         {"Не удалось удалить файл - " + Local("Data/old.txt")},
         {},
         {dest_ / "Data/old.txt"}},
        {"outside the destination: kept",
         {},
         {},
         [&] {
             // An installed manifest signed by the maker that names a file
             // outside: the path rules still hold.
             WriteText(top_ / "Programs/outside.txt", "outside");
             Sha256 hash;
             hash.Update("outside");
             std::string text = ReadText(dest_ / "Resources/KVT.ini");
             text.insert(text.find("KVT.exe\r\n"), "..\\outside.txt\r\n");
             text.insert(text.find("[UpdateFileHashes]\r\n") + 20,
                         FileCheckLine(NarrowString("..\\outside.txt"), {7, hash.HexDigest()}).Bytes() + "\r\n");
             WriteText(dest_ / "Resources/KVT.ini", text);
             WriteText(dest_ / "Resources/KVT.ini.sig", SignMessage(signingKey_, text));
         },
         {},
         {},
         {top_ / "Programs/outside.txt"}},
        {"an unkeyed build: removed as well",
         {"Data\\old.txt"},
         {},
         [] {},
         {Removed("Data/old.txt")},
         {dest_ / "Data/old.txt"},
         {dest_ / "Data/keep.txt"},
         false},
    };
#if defined(_WIN32)
    // Open without leave to delete, as a running program holds its files.
    std::ifstream held;
    cases.push_back({"a file in use: logged and kept",
                     {"Data\\old.txt"},
                     {},
                     [&] { held.open(dest_ / "Data/old.txt", std::ios::binary); },
                     {"Не удалось удалить файл - " + Local("Data/old.txt")},
                     {},
                     {dest_ / "Data/old.txt"}});
    cases.push_back(
        {"renamed only in case: kept", {"Data\\Old.txt"}, {"data\\old.txt"}, [] {}, {}, {}, {dest_ / "Data/Old.txt"}});
#else
    cases.push_back({"renamed only in case: another file here",
                     {"Data\\Old.txt"},
                     {"data\\old.txt"},
                     [] {},
                     {Removed("Data/Old.txt")},
                     {dest_ / "Data/Old.txt"},
                     {dest_ / "data/old.txt"}});
    cases.push_back({"a link among its folders or in its place: not followed",
                     {"Link\\old.txt", "Data\\old.txt"},
                     {},
                     [&] {
                         fs::rename(dest_ / "Link", top_ / "elsewhere");
                         fs::create_directory_symlink(top_ / "elsewhere", dest_ / "Link");
                         fs::rename(dest_ / "Data/old.txt", top_ / "old.txt");
                         fs::create_symlink(top_ / "old.txt", dest_ / "Data/old.txt");
                     },
                     {},
                     {},
                     {top_ / "elsewhere/old.txt", top_ / "old.txt", dest_ / "Data/old.txt"}});
#endif
    for (const Case& c : cases) {
#if defined(_WIN32)
        held.close();
#endif
        fs::remove_all(dest_);
        fs::remove_all(top_ / "www");
        files_.refusedRemoval.clear();
        signingKey_.clear();
        settings_.manifestPublicKeys.clear();
        if (c.keyed)
            SignWithNewKey();
        PublishVersion(c.before);
        ASSERT_EQ(Install().category, Why::kNone) << c.name;
        c.change();
        PublishVersion(c.after);

        EXPECT_EQ(Install().category, Why::kNone) << c.name;

        EXPECT_EQ(host_.log, UpdateLog(c.after, c.lines)) << c.name;
        for (const fs::path& path : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.name << ": " << path;
        for (const fs::path& path : c.kept)
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << c.name << ": " << path;
        // Its work done, the previous manifest goes.
        EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.prev")) << c.name;
        EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.prev.sig")) << c.name;
    }
}

// A manifest without hashes, in a build without keys, removes nothing.
TEST_F(RemovalTest, NothingGoesWithoutHashes)
{
    checks_ = false;
    PublishVersion({"Data\\old.txt"});
    ASSERT_EQ(Install().category, Why::kNone);
    PublishVersion({});

    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(host_.log, UpdateLog({}, {}));
    EXPECT_TRUE(fs::exists(dest_ / "Data/old.txt"));
}

// A run that fails after the new manifest is in place does not forget what
// the one before it listed: the next good run removes it.
// In a build without keys, a new manifest without hashes still lists what it
// lists: only the file it no longer names goes.
TEST_F(RemovalTest, ANewManifestWithoutHashesKeepsWhatItLists)
{
    PublishVersion({"Data\\old.txt"});
    ASSERT_EQ(Install().category, Why::kNone);
    checks_ = false;
    PublishVersion({});

    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(host_.log, UpdateLog({}, {Removed("Data/old.txt")}));
    EXPECT_FALSE(fs::exists(dest_ / "Data/old.txt"));
    EXPECT_TRUE(fs::exists(dest_ / "Data/keep.txt"));
    EXPECT_TRUE(fs::exists(dest_ / "KVT.exe"));
}

TEST_F(RemovalTest, FailedRunThenAGoodOneRemovesThen)
{
    SignWithNewKey();
    PublishVersion({"Data\\old.txt"});
    ASSERT_EQ(Install().category, Why::kNone);
    PublishVersion({"Data\\new.txt"});
    fs::remove(ServerFile("Data/new.txt"));

    EXPECT_NE(Install().category, Why::kNone);
    EXPECT_TRUE(fs::exists(dest_ / "Data/old.txt"));
    EXPECT_TRUE(fs::exists(dest_ / "Resources/KVT.ini.prev"));

    WriteText(ServerFile("Data/new.txt"), Content("Data\\new.txt"));
    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(host_.log, UpdateLog({"Data\\new.txt"}, {Removed("Data/old.txt")}));
    EXPECT_FALSE(fs::exists(dest_ / "Data/old.txt"));
    EXPECT_FALSE(fs::exists(dest_ / "Resources/KVT.ini.prev"));
}

}  // namespace
}  // namespace installer
