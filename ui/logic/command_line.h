#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// What the program was asked to do on its command line. The program reads
// its command line only when it is given arguments; without any it opens its
// window as always.
struct CommandLine {
    bool silent = false;   // no window: the run logs to the log file and the console
    bool run = false;      // starts the product after an install that ended well
    bool help = false;     // shows the usage and ends
    bool version = false;  // prints the version and ends (Linux)
    // Tells whether an update is available, changing nothing; always
    // silent (silent is set with it).
    bool check = false;
    // The process to wait for, up to a minute, before the run; none when not
    // given.
    std::optional<std::uint32_t> waitPid;
    // The destination in place of the proposed one; none when not given.
    std::optional<std::u16string> destination;
    // The log file the run appends to; none when not given.
    std::optional<std::u16string> logFile;
    // Why the arguments are not usable (UTF-8); empty when they are. The
    // flags read before and after the bad one are still set, so that a
    // silent start stays silent.
    std::string error;
};

// Windows' conventions, on the command line after the program's name:
// "/S", "/RUN", "/CHECK", "/?", "/WAIT=<pid>", "/LOG=<file>" (in double quotes when it holds spaces)
// and "/D=<folder>", which, as the last argument, takes the rest of the
// line, spaces included, without quotes (or quoted as a whole, "/D=...",
// as Windows quotes an argument with spaces). The flags are read in any case
// ("/s" is "/S"); each may be given once.
CommandLine ParseWindowsCommandLine(std::u16string_view arguments);

// Linux's conventions, on the arguments after the program's name (UTF-8):
// "--silent", "--run", "--check", "--help", "--version", "--wait PID",
// "--dest DIR" and "--log FILE" (or "--wait=PID", "--dest=DIR", "--log=FILE"). Each may be given once.
CommandLine ParseLinuxArguments(const std::vector<std::string>& arguments);

// The usage of each platform's command line (UTF-8, lines ending in "\n");
// program is the executable's name, "Install-<key>".
std::string WindowsUsage(std::string_view program);
std::string LinuxUsage(std::string_view program);

}  // namespace installer
