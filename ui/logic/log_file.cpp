#include "ui/logic/log_file.h"

#include <filesystem>

#include "engine/clock.h"
#include "engine/codepage.h"
#include "ui/logic/build_config.h"
#include "ui/logic/failure_text.h"

namespace installer {

std::unique_ptr<LogFile> LogFile::Open(const std::u16string& path)
{
    auto stream = std::make_unique<std::ofstream>(std::filesystem::path(path), std::ios::binary | std::ios::app);
    if (!stream->is_open())
        return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(std::move(stream)));
}

void LogFile::BeginRun(const Clock& clock, const std::u16string& destination)
{
    AddUtf8(ToUtf8(FormatLogTime(clock.Now())) + " Install-" + kProductKey + " " + kFileVersion + ": " +
            Utf16ToUtf8(destination));
}

void LogFile::Add(const NarrowString& line) { AddUtf8(ToUtf8(line)); }

void LogFile::AddUtf8(const std::string& line)
{
    *stream_ << line << '\n';
    stream_->flush();
    if (!*stream_)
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
