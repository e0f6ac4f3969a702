#pragma once

#include "ui/logic/command_line.h"
#include "ui/logic/destination_roots.h"
#include "ui/logic/exit_codes.h"

#include "engine/install_workflow.h"
#include "engine/process_wait.h"

#include <chrono>
#include <functional>
#include <string>

namespace installer {

class Clock;
class FileSystem;
class HttpTransfer;
class LogFile;
class Shell;

// What a silent run works with, from the program entry.
struct SilentServices {
    Shell& shell;
    FileSystem& fileSystem;
    const Clock& clock;
    HttpTransfer& http;
    DestinationRoots roots;
    InstallSettings trust;
    // Asked between the workflow's steps and about every 100 ms during a
    // transfer; false (a signal, Ctrl+C, a close) ends the run as cancelled.
    // It may handle the platform's waiting events.
    std::function<bool()> keepGoing;
    // Where the log's lines (UTF-8, without the line break) also go: the
    // console, when there is one.
    std::function<void(const std::string&)> console;
    // How long the process of --wait, /WAIT= is waited for.
    std::chrono::milliseconds waitLimit = kProcessWaitLimit;
};

// Installs without a window, as the install button does: the same workflow,
// log lines, checks and stop at the first failure, into the folder the
// command line gives or else the proposed one. Nothing waits for a person:
// the lines and an error's text go to the log file (when given) and the
// console, and no folder is opened at the end; the product is started when
// the command line asks for it. With --check, only tells whether an update
// is available (CheckForUpdate), writing nothing but the log. Returns the
// exit code of the run. Given a process to wait for, the run starts once it
// has ended; one still running after the wait limit ends it as cancelled.
ExitCode RunSilentInstall(const CommandLine& commandLine, const SilentServices& services, LogFile* logFile);

}  // namespace installer
