#include "ui/qt/destination_roots.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace installer::qt {

DestinationRoots PlatformRoots()
{
#if defined(_WIN32)
    return {QStringLiteral("D:"), QStringLiteral("C:")};
#else
    // The password database, not $HOME: the program reads no environment.
    const passwd* user = getpwuid(getuid());
    const QString home = user != nullptr && user->pw_dir != nullptr ? QString::fromLocal8Bit(user->pw_dir) : QString();
    return {QStringLiteral("/opt"), home};
#endif
}

}  // namespace installer::qt
