#pragma once

#include "ui/logic/recording_downloader.h"

#include "engine/activity_log.h"
#include "engine/failure_reason.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace installer {

class Clock;

// The log file that an administrator or support asks for: appended to, in
// UTF-8, a header line for each run, then the run's log lines as the window
// shows them, then why it failed. Each line is written through at once, so
// that a run that is killed leaves what it did.
class LogFile {
public:
    // Opens the file for appending; nothing when it cannot be opened.
    static std::unique_ptr<LogFile> Open(const std::u16string& path);

    // "<time> Install-<key> <version>: <destination>".
    void BeginRun(const Clock& clock, const std::u16string& destination);
    // A log line as the window shows it (code-page text).
    void Add(const NarrowString& line);
    // A line of UTF-8 text.
    void AddUtf8(const std::string& line);
    // The failure's words as the status bar gives them, then each failed
    // request's address (without a user name or password in it) and the
    // server's status. Nothing for kNone.
    void EndRun(const FailureReason& reason, const std::vector<FailedRequest>& requests);

    // A line could not be written: the disk is full or the file was taken away.
    bool WriteFailed() const { return writeFailed_; }

    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

private:
    // The C library's stream: the C++ streams would double the size of the
    // executable.
    explicit LogFile(std::FILE* file) : file_(file) {}

    std::FILE* file_;
    bool writeFailed_ = false;
};

// The log file that the command line asks for, opened; none when it asks for
// none. Raises PlatformError, whose message names the file, when it cannot
// be opened: a window shows it in its error box, a silent run exits with 7.
std::unique_ptr<LogFile> OpenRequestedLog(const std::optional<std::u16string>& path);

// The lines of EndRun, each in UTF-8: the failure's words, then one line per
// failed request.
std::vector<std::string> FailureLines(const FailureReason& reason, const std::vector<FailedRequest>& requests);

// The address without the user name and password it may carry.
NarrowString WithoutCredentials(const NarrowString& url);

}  // namespace installer
