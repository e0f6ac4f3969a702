#pragma once

class QApplication;

namespace installer {

class ErrorBox;

// The version data, the company and the icon, as the application's properties.
void SetApplicationProperties(QApplication& application);

// Builds the window hidden, hands it the product key, shows it and runs the
// event loop until the window closes.
void RunInstallerWindow(QApplication& application, ErrorBox& errorBox);

}  // namespace installer
