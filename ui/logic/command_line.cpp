#include "ui/logic/command_line.h"

#include "engine/codepage.h"

namespace installer {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Lower(std::u16string_view text)
{
    std::u16string lower(text);
    for (char16_t& c : lower)
        c = LowerCase(c);
    return lower;
}

// Where the first "/D=" starts that begins the line or follows a blank, and
// whether a double quote opens it (as Windows quotes an argument with
// spaces when a program passes it on); npos when none.
struct DestinationFlag {
    std::size_t at = std::u16string::npos;
    bool quoted = false;
};

DestinationFlag FindDestinationFlag(std::u16string_view arguments)
{
    const std::u16string lower = Lower(arguments);
    for (std::size_t at = lower.find(u"/d="); at != std::u16string::npos; at = lower.find(u"/d=", at + 1)) {
        const bool quoted = at > 0 && lower[at - 1] == u'"';
        const std::size_t start = quoted ? at - 1 : at;
        if (start == 0 || IsBlank(lower[start - 1]))
            return {start, quoted};
    }
    return {};
}

// Arguments separated by blanks; double quotes group blanks into one and
// are dropped.
std::vector<std::u16string> SplitArguments(std::u16string_view text)
{
    std::vector<std::u16string> arguments;
    std::u16string current;
    bool inQuotes = false;
    bool started = false;
    for (const char16_t c : text) {
        if (c == u'"') {
            inQuotes = !inQuotes;
            started = true;
        } else if (IsBlank(c) && !inQuotes) {
            if (started)
                arguments.push_back(current);
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments.push_back(current);
    return arguments;
}

void Fail(CommandLine& line, const std::string& error)
{
    if (line.error.empty())
        line.error = error;
}

// Sets a flag given once; a second time is an error.
void SetOnce(CommandLine& line, bool& flag, const std::string& name)
{
    if (flag)
        Fail(line, "повторный параметр " + name);
    flag = true;
}

void SetOnce(CommandLine& line, std::optional<std::u16string>& value, std::u16string given, const std::string& name)
{
    if (value) {
        Fail(line, "повторный параметр " + name);
        return;
    }
    if (given.empty())
        Fail(line, "у параметра " + name + " нет значения");
    value = std::move(given);
}

// A process id: decimal digits, above 0, that fit 32 bits.
void SetPid(CommandLine& line, const std::string& given, const std::string& name)
{
    if (line.waitPid) {
        Fail(line, "повторный параметр " + name);
        return;
    }
    std::uint64_t pid = 0;
    bool number = !given.empty() && given.size() <= 10;
    for (const char c : given) {
        if (c < '0' || c > '9') {
            number = false;
            break;
        }
        pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!number || pid == 0 || pid > UINT32_MAX) {
        Fail(line, "у параметра " + name + " не номер процесса: " + given);
        return;
    }
    line.waitPid = static_cast<std::uint32_t>(pid);
}

// A check is always silent.
void Finish(CommandLine& line)
{
    if (line.check)
        line.silent = true;
}

}  // namespace

CommandLine ParseWindowsCommandLine(std::u16string_view arguments)
{
    CommandLine line;
    const DestinationFlag flag = FindDestinationFlag(arguments);
    if (flag.at != std::u16string::npos) {
        std::u16string folder(arguments.substr(flag.at + (flag.quoted ? 4 : 3)));
        while (!folder.empty() && IsBlank(folder.back()))
            folder.pop_back();
        if (flag.quoted) {
            if (folder.empty() || folder.back() != u'"')
                Fail(line, "у папки /D= нет закрывающей кавычки");
            else
                folder.pop_back();
        }
        // A quote cannot be part of a folder's name: quotes would be the
        // ones a user put around a folder with spaces, which /D= takes without.
        if (folder.find(u'"') != std::u16string::npos)
            Fail(line, "папка /D= пишется без кавычек");
        SetOnce(line, line.destination, folder, "/D=");
        arguments = arguments.substr(0, flag.at);
    }
    for (const std::u16string& argument : SplitArguments(arguments)) {
        const std::u16string lower = Lower(argument);
        if (lower == u"/s") {
            SetOnce(line, line.silent, "/S");
        } else if (lower == u"/run") {
            SetOnce(line, line.run, "/RUN");
        } else if (lower == u"/check") {
            SetOnce(line, line.check, "/CHECK");
        } else if (lower == u"/?") {
            SetOnce(line, line.help, "/?");
        } else if (lower.rfind(u"/wait=", 0) == 0) {
            SetPid(line, Utf16ToUtf8(argument.substr(6)), "/WAIT=");
        } else if (lower.rfind(u"/log=", 0) == 0) {
            SetOnce(line, line.logFile, argument.substr(5), "/LOG=");
        } else {
            Fail(line, "неизвестный параметр " + Utf16ToUtf8(argument));
        }
    }
    Finish(line);
    return line;
}

CommandLine ParseLinuxArguments(const std::vector<std::string>& arguments)
{
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "--dest DIR", "--dest=DIR"; nothing when the argument is not name.
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (argument.rfind(name + "=", 0) == 0)
                return argument.substr(name.size() + 1);
            if (argument != name)
                return std::nullopt;
            if (i + 1 == arguments.size()) {
                Fail(line, "у параметра " + name + " нет значения");
                return std::string();
            }
            return arguments[++i];
        };
        if (argument == "--silent") {
            SetOnce(line, line.silent, argument);
        } else if (argument == "--run") {
            SetOnce(line, line.run, argument);
        } else if (argument == "--check") {
            SetOnce(line, line.check, argument);
        } else if (argument == "--help") {
            SetOnce(line, line.help, argument);
        } else if (argument == "--version") {
            SetOnce(line, line.version, argument);
        } else if (const std::optional<std::string> pid = value("--wait")) {
            SetPid(line, *pid, "--wait");
        } else if (const std::optional<std::string> folder = value("--dest")) {
            SetOnce(line, line.destination, Utf8ToUtf16(*folder), "--dest");
        } else if (const std::optional<std::string> file = value("--log")) {
            SetOnce(line, line.logFile, Utf8ToUtf16(*file), "--log");
        } else {
            Fail(line, "неизвестный параметр " + argument);
        }
    }
    Finish(line);
    return line;
}

std::string WindowsUsage(std::string_view program)
{
    const std::string name(program);
    return "Использование: " + name + ".exe [/S] [/RUN] [/CHECK] [/WAIT=<pid>] [/LOG=<файл>] [/D=<папка>]\n" +
           "  /S           установить без окна; код выхода говорит, чем кончилось\n"
           "  /RUN         запустить программу после установки\n"
           "  /CHECK       только проверить, есть ли обновление (код 10), ничего не меняя\n"
           "  /WAIT=<pid>  до установки дождаться конца процесса (не дольше минуты)\n"
           "  /LOG=<файл>  дописывать журнал установки в файл\n"
           "  /D=<папка>   папка установки; последним параметром, без кавычек\n"
           "  /?           показать эту справку\n";
}

std::string LinuxUsage(std::string_view program)
{
    const std::string name(program);
    return "Использование: " + name + " [--silent] [--run] [--check] [--wait PID] [--log ФАЙЛ] [--dest ПАПКА]\n" +
           "  --silent      установить без окна; код выхода говорит, чем кончилось\n"
           "  --run         запустить программу после установки\n"
           "  --check       только проверить, есть ли обновление (код 10), ничего не меняя\n"
           "  --wait PID    до установки дождаться конца процесса (не дольше минуты)\n"
           "  --log ФАЙЛ    дописывать журнал установки в файл\n"
           "  --dest ПАПКА  папка установки\n"
           "  --help        показать эту справку\n"
           "  --version     показать версию\n";
}

}  // namespace installer
