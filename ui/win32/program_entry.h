#pragma once

namespace installer::win32 {

class ErrorBox;

// Builds the window hidden, hands it the product key, shows it and runs the
// message loop until the window closes.
void RunInstallerWindow(ErrorBox& errorBox);

}  // namespace installer::win32
