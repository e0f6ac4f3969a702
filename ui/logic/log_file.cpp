#include "ui/logic/log_file.h"

#include "ui/logic/build_config.h"
#include "ui/logic/failure_text.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/errors.h"

#include <cstdio>

namespace installer {

std::unique_ptr<LogFile> LogFile::Open(const std::u16string& path)
{
#if defined(_WIN32)
    std::FILE* file = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"ab");
#else
    std::FILE* file = std::fopen(Utf16ToUtf8(path).c_str(), "ab");
#endif
    if (file == nullptr)
        return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(file));
}

std::unique_ptr<LogFile> OpenRequestedLog(const std::optional<std::u16string>& path)
{
    if (!path)
        return nullptr;
    std::unique_ptr<LogFile> log = LogFile::Open(*path);
    if (!log)
        throw PlatformError("Не удалось открыть файл журнала " + Utf16ToUtf8(*path));
    return log;
}

LogFile::~LogFile() { std::fclose(file_); }

void LogFile::BeginRun(const Clock& clock, const std::u16string& destination)
{
    AddUtf8(ToUtf8(FormatLogTime(clock.Now())) + " Install-" + kProductKey + " " + kFileVersion + ": " +
            Utf16ToUtf8(destination));
}

void LogFile::Add(const NarrowString& line) { AddUtf8(ToUtf8(line)); }

void LogFile::AddUtf8(const std::string& line)
{
    const std::string text = line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        writeFailed_ = true;
}

void LogFile::EndRun(const FailureReason& reason, const std::vector<FailedRequest>& requests)
{
    for (const std::string& line : FailureLines(reason, requests))
        AddUtf8(line);
}

std::vector<std::string> FailureLines(const FailureReason& reason, const std::vector<FailedRequest>& requests)
{
    if (reason.category == FailureCategory::kNone)
        return {};
    std::vector<std::string> lines{"Ошибка: " + ToUtf8(FailureText(reason))};
    for (const FailedRequest& request : requests) {
        std::string line = "Запрос не удался: " + ToUtf8(WithoutCredentials(request.url));
        line += request.httpStatus > 0 ? " - ответ сервера " + std::to_string(request.httpStatus)
                                       : std::string(" - ответа сервера нет");
        lines.push_back(line);
    }
    return lines;
}

NarrowString WithoutCredentials(const NarrowString& url)
{
    const std::string& bytes = url.Bytes();
    const std::size_t schemeEnd = bytes.find("://");
    const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = bytes.find_first_of("/?#", hostStart);
    const std::size_t at = bytes.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at == std::string::npos || at < hostStart)
        return url;
    return NarrowString(bytes.substr(0, hostStart) + bytes.substr(at + 1));
}

}  // namespace installer
