#pragma once

namespace installer::win32 {

class TFormInstallProgram;

// Takes and dispatches the thread's messages until the window has closed and
// the loop is told to quit.
void RunMessageLoop(TFormInstallProgram& form);

// Dispatches every waiting message, through the window's keyboard interface
// where it takes them; a quit message is posted again, for the message loop.
void ProcessWaitingMessages(TFormInstallProgram& form);

}  // namespace installer::win32
