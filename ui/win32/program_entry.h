#pragma once

#include "ui/logic/command_line.h"

#include <optional>

namespace installer::win32 {

class ErrorBox;

// The command line after the program's name, as wWinMain gets it.
CommandLine ReadCommandLine(const wchar_t* arguments);

// What the command line asks for that needs no window: the usage (/?, or a
// bad argument with exit code 2) in a message box, or with /S on the
// parent's console and in the log file only; or a silent install. Its exit
// code; nothing when the window is to open.
std::optional<int> RunWithoutWindow(const CommandLine& commandLine);

// Builds the window hidden, hands it the product key and what the command
// line gives (the destination, the log file), shows it and runs the message
// loop until the window closes. A log file that cannot be opened raises
// before the window is built.
void RunInstallerWindow(ErrorBox& errorBox, const CommandLine& commandLine = {});

}  // namespace installer::win32
