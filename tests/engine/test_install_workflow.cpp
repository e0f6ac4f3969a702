// The whole installation against a real nginx on 127.0.0.1, with the window
// replaced by a recording host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "codepage.h"
#include "curl_transfer.h"
#include "downloader.h"
#include "errors.h"
#include "file_system.h"
#include "install_workflow.h"
#include "nginx_server.h"

namespace installer {
namespace {
namespace fs = std::filesystem;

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

// Stands in for the window: records what the installation asks of it.
class RecordingHost : public InstallHost {
public:
    RecordingHost(FileSystem& files, HttpTransfer& http)
        : downloader_(http, files, [this](const NarrowString& line) { AddLog(line); })
    {
    }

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
    int DownloadFile(const NarrowString& url, const NarrowString& localPath) override
    {
        return downloader_.DownloadFile(url, localPath);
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

private:
    Downloader downloader_;
};

class InstallWorkflowTest : public ::testing::Test {
protected:
    InstallWorkflowTest()
        : top_(MakeTop()), server_(top_ / "www"), host_(files_, http_)
    {
        dest_ = top_ / "Programs" / "KVT";
        host_.destination = Utf8ToUtf16(dest_.string());
        host_.site = Utf8ToUtf16("www." + server_.HostAndPort());
    }

    ~InstallWorkflowTest() override { fs::remove_all(top_); }

    static fs::path MakeTop()
    {
        const fs::path top = fs::temp_directory_path() /
                             ("installer-workflow-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                              "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(top);
        fs::create_directories(top / "www");
        return top;
    }

    fs::path ServerFile(const std::string& relative) const { return top_ / "www" / "Updates" / "KVT" / relative; }

    // Publishes the product: the manifest lists the entries, files hold their text.
    void Publish(const std::vector<std::string>& entries, const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::string manifest = "[UpdateFiles]\r\n";
        for (const std::string& entry : entries)
            manifest += entry + "\r\n";
        WriteText(ServerFile("Resources/KVT.ini"), manifest);
        for (const auto& [relative, text] : files)
            WriteText(ServerFile(relative), text);
    }

    std::string Local(const std::string& relative) const { return (dest_ / relative).string(); }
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
    testing::NginxServer server_;
    LocalFileSystem files_;
    CurlTransfer http_;
    RecordingHost host_;
    fs::path dest_;
};

TEST_F(InstallWorkflowTest, InstallsNestedTreeAndOpensTheFolder)
{
    Publish({"Resources\\KVT.ini", "KVT.exe", "Data\\Sub\\deep.dat", "Resources\\logo.txt"},
            {{"KVT.exe", "program"}, {"Data/Sub/deep.dat", "deep"}, {"Resources/logo.txt", "logo"}});

    RunInstall(host_, files_);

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

    RunInstall(host_, files_);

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

    RunInstall(host_, files_);

    EXPECT_EQ(host_.log.back(), "OK");
    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "new");
    EXPECT_EQ(ReadText(dest_ / "Data/a.txt"), "A2");
    EXPECT_EQ(ReadText(dest_ / "mine.txt"), "kept");
}

TEST_F(InstallWorkflowTest, StopsAtTheFirstMissingFile)
{
    Publish({"Resources\\KVT.ini", "one.txt", "two.txt", "three.txt", "four.txt", "five.txt"},
            {{"one.txt", "1"}, {"two.txt", "2"}, {"four.txt", "4"}, {"five.txt", "5"}});

    RunInstall(host_, files_);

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

TEST_F(InstallWorkflowTest, EmptyFileOnTheServerEndsTheRun)
{
    Publish({"Resources\\KVT.ini", "empty.dat", "kept.dat", "KVT.exe"},
            {{"empty.dat", ""}, {"kept.dat", ""}, {"KVT.exe", "program"}});
    WriteText(dest_ / "kept.dat", "previous");

    RunInstall(host_, files_);
    EXPECT_EQ(host_.log.back(), Failed("empty.dat"));
    // Nothing was received, so nothing is put in place.
    EXPECT_FALSE(fs::exists(dest_ / "empty.dat"));

    Publish({"Resources\\KVT.ini", "kept.dat", "KVT.exe"}, {{"kept.dat", ""}, {"KVT.exe", "program"}});
    RunInstall(host_, files_);
    EXPECT_EQ(host_.log.back(), Failed("kept.dat"));
    EXPECT_EQ(ReadText(dest_ / "kept.dat"), "previous");

    EXPECT_EQ(Requests("KVT.exe"), 0);
    EXPECT_TRUE(host_.opened.empty());
}

TEST_F(InstallWorkflowTest, SectionOfOnlyTheManifestsOwnEntriesSucceedsWithoutFiles)
{
    Publish({"Resources\\KVT.ini", "Resources\\KVT.ini.bak", "Resources\\KVT.inix"}, {});

    RunInstall(host_, files_);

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

    RunInstall(host_, files_);

    EXPECT_EQ(ReadText(dest_ / "KVT.exe"), "program");  // saved where the run began
    EXPECT_EQ(host_.opened, std::vector<std::string>{edited});
}

TEST_F(InstallWorkflowTest, BlankEntryIsAFileThatCannotBeFetched)
{
    Publish({"Resources\\KVT.ini", "", "KVT.exe"}, {{"KVT.exe", "program"}});

    RunInstall(host_, files_);

    // Its address is the product's folder on the server, which is no file.
    EXPECT_EQ(host_.log.back(), "Ошибка при получении файла - " + dest_.string() + "/");
    EXPECT_EQ(Requests("KVT.exe"), 0);
}

TEST_F(InstallWorkflowTest, RefusesManifestWithFewerThanTwoEntries)
{
    struct Case {
        const char* name;
        std::string manifest;
    };
    for (const Case& c : {Case{"one entry", "[UpdateFiles]\r\nKVT.exe\r\n"}, Case{"header last", "[UpdateFiles]\r\n"},
                          Case{"no section", "[Other]\r\nKVT.exe\r\nx\r\n"}}) {
        WriteText(ServerFile("Resources/KVT.ini"), c.manifest);
        WriteText(ServerFile("KVT.exe"), "program");

        RunInstall(host_, files_);

        EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"),
                                                        Failed("Resources/KVT.ini")}))
            << c.name;
        EXPECT_FALSE(fs::exists(dest_ / "KVT.exe")) << c.name;
        EXPECT_TRUE(host_.opened.empty()) << c.name;
    }
}

TEST_F(InstallWorkflowTest, SiteAddressWithoutWwwCannotReachTheManifest)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    host_.site = Utf8ToUtf16(server_.HostAndPort());

    RunInstall(host_, files_);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Failed("Resources/KVT.ini")}));
    EXPECT_EQ(Requests("GET"), 0);
}

TEST_F(InstallWorkflowTest, RefusesEntriesThatLeaveTheDestination)
{
    WriteText(top_ / "www" / "Updates" / "outside.txt", "outside");
    for (const std::string entry : {"..\\outside.txt", "Data\\..\\..\\outside.txt", "/etc/passwd"}) {
        Publish({"Resources\\KVT.ini", "first.txt", entry, "KVT.exe"}, {{"first.txt", "1"}, {"KVT.exe", "program"}});

        RunInstall(host_, files_);

        const std::string localPath =
            dest_.string() + "/" + ReplaceAll(NarrowString(entry), NarrowString("\\"), NarrowString("/")).Bytes();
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
    };
    const std::string below = (top_ / "file" / "KVT").string();
    const std::string foreign = (top_ / "日本").string();
    for (const Case& c : {Case{Utf8ToUtf16(below), below}, Case{Utf8ToUtf16(foreign), (top_ / "??").string()}}) {
        host_.destination = c.destination;

        RunInstall(host_, files_);

        EXPECT_EQ(host_.log, std::vector<std::string>{"Не могу создать директорию " + c.logged});
        EXPECT_EQ(Requests("GET"), 0);
    }
    EXPECT_FALSE(fs::exists(top_ / "??"));
    EXPECT_FALSE(fs::exists(top_ / "日本"));
}

TEST_F(InstallWorkflowTest, EmptyOrRelativeDestinationRaisesThePlatformError)
{
    Publish({"Resources\\KVT.ini", "KVT.exe"}, {{"KVT.exe", "program"}});
    // A relative folder would land wherever the program was started from.
    for (const char* destination : {"", "Programs/KVT", "~/Programs/KVT"}) {
        host_.destination = Utf8ToUtf16(destination);
        host_.log = {"old line"};
        try {
            RunInstall(host_, files_);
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

    RunInstall(host_, files_);
    WriteText(ServerFile("KVT.exe"), "program v2");
    RunInstall(host_, files_);

    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"), "OK"}));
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
            RunInstall(host_, files_);
        }
    };

    RunInstall(host_, files_);

    // The nested run cleared the log and ran to its end; the outer run then
    // went on with its next entry and ended in its own final step.
    EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("one.txt"),
                                                    Local("two.txt"), "OK", Local("two.txt"), "OK"}));
    EXPECT_EQ(Requests("GET /Updates/KVT/one.txt"), 2);
    EXPECT_EQ(Requests("GET /Updates/KVT/two.txt"), 2);
    EXPECT_EQ(host_.folderLinkClicks, 2);
}

TEST(EntryLeavesDestinationTest, Table)
{
    struct Case {
        const char* entry;
        bool leaves;
    };
    for (const Case& c : {Case{"KVT.exe", false}, Case{"Sub\\Folder\\file.dat", false}, Case{"a..b\\c", false},
                          Case{"..hidden", false}, Case{"...", false}, Case{"", false}, Case{"..", true},
                          Case{"..\\x", true}, Case{"a\\..\\..\\x", true}, Case{"a/../x", true}, Case{"a\\..", true},
                          Case{"\\etc\\passwd", true}, Case{"/etc/passwd", true}}) {
        EXPECT_EQ(EntryLeavesDestination(NarrowString(c.entry)), c.leaves) << c.entry;
    }
}

}  // namespace
}  // namespace installer
