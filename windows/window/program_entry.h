#pragma once

namespace installer {

class ErrorBox;
class TFormInstallProgram;

// Builds the window hidden, hands it the product key, shows it and runs the
// message loop until the window closes.
void RunInstallerWindow(ErrorBox& errorBox);

// Takes and dispatches the thread's messages until the window has closed and
// the loop is told to quit.
void RunMessageLoop(TFormInstallProgram& form);

}  // namespace installer
