#pragma once

#include "ui/logic/command_line.h"

#include <optional>

class QApplication;
class QTranslator;

namespace installer::qt {

class ErrorBox;

// The version data, the company and the icon, as the application's properties.
void SetApplicationProperties(QApplication& application);

// Installs Qt's own Russian translation of its texts (the folder dialog's
// captions and buttons), owned by the application. Returns it, or nullptr
// when the translation is not installed and Qt's English texts stay.
QTranslator* InstallQtTranslation(QApplication& application);

// The program speaks Russian whatever the system's language: Qt's own texts
// (its Russian translation, with the few texts it lacks supplied here) and
// the dates and numbers of the default locale.
void UseRussianLanguage(QApplication& application);

// The program's arguments after its name, as the command line reads them.
CommandLine ReadCommandLine(int argc, char* argv[]);

// What the command line asks for that needs no window, done without a
// display: the usage (--help, or a bad argument with exit code 2), the
// version, or a silent install; its exit code. Nothing when the window is
// to open.
std::optional<int> RunWithoutWindow(const CommandLine& commandLine);

// Builds the window hidden, hands it the product key and what the command
// line gives (the destination, the log file), shows it and runs the event
// loop until the window closes. A log file that cannot be opened raises
// before the window is built.
void RunInstallerWindow(QApplication& application, ErrorBox& errorBox, const CommandLine& commandLine = {});

}  // namespace installer::qt
