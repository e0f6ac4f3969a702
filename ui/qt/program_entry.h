#pragma once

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

// Builds the window hidden, hands it the product key, shows it and runs the
// event loop until the window closes.
void RunInstallerWindow(QApplication& application, ErrorBox& errorBox);

}  // namespace installer::qt
