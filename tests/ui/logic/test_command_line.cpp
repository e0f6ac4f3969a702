// The command line of each platform, the exit codes of a silent run and the
// log file's lines.

#include "ui/logic/command_line.h"
#include "ui/logic/exit_codes.h"
#include "ui/logic/log_file.h"

#include "engine/clock.h"
#include "engine/codepage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace installer;

namespace {

class FixedClock : public Clock {
public:
    explicit FixedClock(TDateTime now) : now_(now) {}
    TDateTime Now() const override { return now_; }
    TDateTime UtcNow() const override { return now_; }

private:
    TDateTime now_;
};

// What a parse should give; error true when the arguments are refused.
struct Expected {
    bool silent = false;
    bool run = false;
    bool help = false;
    bool version = false;
    bool check = false;
    std::optional<std::uint32_t> waitPid = std::nullopt;
    std::optional<std::u16string> destination = std::nullopt;
    std::optional<std::u16string> logFile = std::nullopt;
    bool error = false;
};

void ExpectParsed(const CommandLine& line, const Expected& expected, const std::string& what)
{
    EXPECT_EQ(line.silent, expected.silent) << what;
    EXPECT_EQ(line.run, expected.run) << what;
    EXPECT_EQ(line.help, expected.help) << what;
    EXPECT_EQ(line.version, expected.version) << what;
    EXPECT_EQ(line.check, expected.check) << what;
    EXPECT_EQ(line.waitPid, expected.waitPid) << what;
    EXPECT_EQ(line.destination, expected.destination) << what;
    EXPECT_EQ(line.logFile, expected.logFile) << what;
    EXPECT_EQ(!line.error.empty(), expected.error) << what << ": " << line.error;
}

TEST(CommandLineTest, WindowsConventions)
{
    struct Case {
        std::u16string arguments;
        Expected expected;
    };
    const std::vector<Case> cases{
        {u"/S", {.silent = true}},
        {u"/s", {.silent = true}},
        {u"/RUN", {.run = true}},
        {u"/?", {.help = true}},
        {u"/LOG=C:\\logs\\kvt.log", {.logFile = u"C:\\logs\\kvt.log"}},
        {u"/LOG=\"C:\\my logs\\kvt.log\" /S", {.silent = true, .logFile = u"C:\\my logs\\kvt.log"}},
        // The last argument takes the rest of the line, spaces and all.
        {u"/S /RUN /D=C:\\Program Files\\KVT Suite  ",
         {.silent = true, .run = true, .destination = u"C:\\Program Files\\KVT Suite"}},
        {u"/D=C:\\Папка с пробелами /S", {.destination = u"C:\\Папка с пробелами /S"}},
        {u"  /S   /LOG=a.log  ", {.silent = true, .logFile = u"a.log"}},
        // Unknown and malformed arguments; the flags around them still count.
        {u"/S /X", {.silent = true, .error = true}},
        {u"/S --silent", {.silent = true, .error = true}},
        {u"/SILENT", {.error = true}},
        {u"/S /S", {.silent = true, .error = true}},
        {u"/LOG= /S", {.silent = true, .logFile = u"", .error = true}},
        {u"/S /D=", {.silent = true, .destination = u"", .error = true}},
        {u"/S /D=\"C:\\Program Files\\KVT\"",
         {.silent = true, .destination = u"\"C:\\Program Files\\KVT\"", .error = true}},
        {u"/S /WAIT=12", {.silent = true, .waitPid = 12}},
        {u"/wait=4294967295", {.waitPid = 4294967295U}},
        {u"/CHECK", {.silent = true, .check = true}},
        {u"/S /check /LOG=c.log", {.silent = true, .check = true, .logFile = u"c.log"}},
        {u"/S /WAIT=12a", {.silent = true, .error = true}},
        {u"/S /WAIT=", {.silent = true, .error = true}},
        {u"/S /WAIT=0", {.silent = true, .error = true}},
        {u"/S /WAIT=4294967296", {.silent = true, .error = true}},
        {u"/WAIT=1 /WAIT=2", {.waitPid = 1, .error = true}},
        {u"/CHECK /CHECK", {.silent = true, .check = true, .error = true}},
        {u"C:\\KVT", {.error = true}},
        // Quoted as a whole, as Windows passes an argument with spaces on.
        {u"/S \"/D=C:\\Program Files\\KVT\"", {.silent = true, .destination = u"C:\\Program Files\\KVT"}},
        {u"/S \"/D=C:\\Program Files\\KVT", {.silent = true, .destination = u"C:\\Program Files\\KVT", .error = true}},
        // "/D=" inside another argument is not the destination.
        {u"/LOG=x/D=y", {.logFile = u"x/D=y"}},
    };
    for (const Case& c : cases)
        ExpectParsed(ParseWindowsCommandLine(c.arguments), c.expected, Utf16ToUtf8(c.arguments));
}

TEST(CommandLineTest, LinuxConventions)
{
    struct Case {
        std::vector<std::string> arguments;
        Expected expected;
    };
    const std::vector<Case> cases{
        {{"--silent"}, {.silent = true}},
        {{"--run"}, {.run = true}},
        {{"--help"}, {.help = true}},
        {{"--version"}, {.version = true}},
        {{"--dest", "/opt/my programs/KVT"}, {.destination = u"/opt/my programs/KVT"}},
        {{"--dest=/opt/Папка"}, {.destination = u"/opt/Папка"}},
        {{"--log", "/tmp/kvt.log", "--silent"}, {.silent = true, .logFile = u"/tmp/kvt.log"}},
        {{"--log=/tmp/kvt.log"}, {.logFile = u"/tmp/kvt.log"}},
        {{"--silent", "--run", "--dest", "/d", "--log", "/l"},
         {.silent = true, .run = true, .destination = u"/d", .logFile = u"/l"}},
        // Unknown and malformed arguments.
        {{"--silent", "--bogus"}, {.silent = true, .error = true}},
        {{"--silent", "--dest"}, {.silent = true, .destination = u"", .error = true}},
        {{"--log="}, {.logFile = u"", .error = true}},
        {{"--silent", "--silent"}, {.silent = true, .error = true}},
        {{"--dest", "/a", "--dest", "/b"}, {.destination = u"/a", .error = true}},
        {{"-s"}, {.error = true}},
        {{"/S"}, {.error = true}},
        {{"--wait", "12"}, {.waitPid = 12}},
        {{"--silent", "--wait=77"}, {.silent = true, .waitPid = 77}},
        {{"--check"}, {.silent = true, .check = true}},
        {{"--silent", "--check"}, {.silent = true, .check = true}},
        {{"--wait", "-5"}, {.error = true}},
        {{"--wait", "12x"}, {.error = true}},
        {{"--wait"}, {.error = true}},
        {{"--wait", "1", "--wait", "2"}, {.waitPid = 1, .error = true}},
        {{"/opt/KVT"}, {.error = true}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& argument : c.arguments)
            what += argument + " ";
        ExpectParsed(ParseLinuxArguments(c.arguments), c.expected, what);
    }
}

TEST(CommandLineTest, UsageNamesEveryFlag)
{
    const std::string windows = WindowsUsage("Install-KVT");
    for (const char* flag : {"Install-KVT.exe", "/S", "/RUN", "/CHECK", "/WAIT=", "/LOG=", "/D=", "/?"})
        EXPECT_NE(windows.find(flag), std::string::npos) << flag;
    const std::string linux = LinuxUsage("Install-KVT");
    for (const char* flag :
         {"Install-KVT ", "--silent", "--run", "--check", "--wait", "--log", "--dest", "--help", "--version"})
        EXPECT_NE(linux.find(flag), std::string::npos) << flag;
}

// Each category has its code, and the codes are the ones the administrators'
// page lists.
TEST(ExitCodesTest, EveryCategoryHasItsCode)
{
    struct Case {
        FailureCategory category;
        int code;
    };
    const std::vector<Case> cases{
        {FailureCategory::kNone, 0},
        {FailureCategory::kUnknown, 1},
        {FailureCategory::kNoSession, 1},
        {FailureCategory::kRefusedAddress, 6},
        {FailureCategory::kServerStatus, 6},
        {FailureCategory::kNoConnection, 4},
        {FailureCategory::kConnectionLost, 4},
        {FailureCategory::kTimedOut, 4},
        {FailureCategory::kCertificate, 4},
        {FailureCategory::kUnexpectedAnswer, 6},
        {FailureCategory::kTooLarge, 6},
        {FailureCategory::kUndecodable, 6},
        {FailureCategory::kCheckMismatch, 6},
        {FailureCategory::kCancelled, 8},
        {FailureCategory::kBadName, 6},
        {FailureCategory::kFolderNotMade, 3},
        {FailureCategory::kCannotCreate, 7},
        {FailureCategory::kWriteFailed, 7},
        {FailureCategory::kTooManyOpenFiles, 7},
        {FailureCategory::kNotAManifest, 5},
        {FailureCategory::kBadSignature, 5},
        {FailureCategory::kOlderPublication, 5},
        {FailureCategory::kFuturePublication, 5},
        {FailureCategory::kExpiredPublication, 5},
        {FailureCategory::kRetiredKey, 5},
    };
    // The table holds every category, in the enumeration's order, up to its last.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(FailureCategory::kRetiredKey) + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].category), i);
        EXPECT_EQ(static_cast<int>(ExitCodeFor(cases[i].category)), cases[i].code) << i;
    }
}

TEST(LogFileTest, FailureInWordsThenEachFailedRequest)
{
    FailureReason notFound;
    notFound.category = FailureCategory::kServerStatus;
    notFound.httpStatus = 404;
    EXPECT_EQ(FailureLines(notFound, {{NarrowString("http://user:secret@example.org/Updates/KVT/a.bin"), 404},
                                      {NarrowString("http://example.org/b@c"), 0}}),
              (std::vector<std::string>{"Ошибка: Сервер ответил 404 (файл не найден)",
                                        "Запрос не удался: http://example.org/Updates/KVT/a.bin - ответ сервера 404",
                                        "Запрос не удался: http://example.org/b@c - ответа сервера нет"}));
    EXPECT_TRUE(FailureLines({}, {{NarrowString("http://example.org/a"), 404}}).empty());
}

TEST(LogFileTest, AppendsAHeaderPerRunInUtf8)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "test_command_line_log.txt";
    std::filesystem::remove(path);
    {
        std::ofstream(path, std::ios::binary) << "earlier\n";
    }
    const FixedClock clock(45000.5);
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<LogFile> log = LogFile::Open(path.u16string());
        ASSERT_TRUE(log);
        log->BeginRun(clock, u"/opt/Программы");
        log->Add(Ansi("Скачиваем файлы..."));
        log->EndRun({FailureCategory::kCancelled}, {});
        EXPECT_FALSE(log->WriteFailed());
    }
    std::stringstream text;
    {
        std::ifstream in(path, std::ios::binary);
        text << in.rdbuf();
    }
    const std::string header = ToUtf8(FormatLogTime(45000.5)) + " Install-";
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7U) << text.str();
    EXPECT_EQ(lines[0], "earlier");
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(lines[1 + 3 * run].rfind(header, 0), 0U) << lines[1 + 3 * run];
        EXPECT_NE(lines[1 + 3 * run].find(": /opt/Программы"), std::string::npos) << lines[1 + 3 * run];
        EXPECT_EQ(lines[2 + 3 * run], "Скачиваем файлы...");
        EXPECT_EQ(lines[3 + 3 * run], "Ошибка: Установка прервана");
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(LogFile::Open((path / "no such folder" / "log.txt").u16string()));
}

}  // namespace
