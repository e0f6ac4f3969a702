#include "ui/logic/destination_roots.h"

#include <QString>
#include <pwd.h>
#include <unistd.h>

namespace installer {

// This platform's roots: /opt and the home folder of the user running the
// program, from the password database.
DestinationRoots PlatformRoots()
{
    // The password database, not $HOME: the program reads no environment.
    const passwd* user = getpwuid(getuid());
    const QString home = user != nullptr && user->pw_dir != nullptr ? QString::fromLocal8Bit(user->pw_dir) : QString();
    return {u"/opt", home.toStdU16String()};
}

}  // namespace installer
