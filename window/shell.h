#pragma once

#include <QString>
#include <QStringList>

#include "narrow_string.h"

namespace installer {

// The desktop's "open this item with its default handler" call: a folder opens
// in the file manager, a "www." address in the web browser, a program starts.
// It never waits for the item and reports no failure.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void Open(const NarrowString& target) = 0;
};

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

// Starts DesktopCommand detached.
class DesktopShell : public Shell {
public:
    void Open(const NarrowString& target) override;
};

}  // namespace installer
