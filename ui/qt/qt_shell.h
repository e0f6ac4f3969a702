#pragma once

#include "ui/logic/shell.h"

#include <QString>
#include <QStringList>

namespace installer::qt {

// The process the desktop starts for one target.
struct ShellCommand {
    QString program;
    QStringList arguments;

    friend bool operator==(const ShellCommand&, const ShellCommand&) = default;
};

// An executable file is started itself, without parameters; a "www." address
// that names no existing file gets the scheme the browser needs; any other
// existing folder or file goes to xdg-open by its absolute path, anything else
// as it is.
ShellCommand DesktopCommand(const QString& target);

// Starts DesktopCommand detached, with the open-file limit the installer was
// started with; xdg-open's output goes nowhere.
class QtShell : public Shell {
public:
    void Open(const NarrowString& target) override;
};

}  // namespace installer::qt
