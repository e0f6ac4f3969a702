#pragma once

#include <QString>

namespace installer::qt {

// Where the proposed destination folder goes: the preferred root when its
// "Programs" folder exists, else the fallback root.
struct DestinationRoots {
    QString preferred;
    QString fallback;
};

// This platform's roots: "D:" and "C:" on Windows; elsewhere /opt and the home
// folder of the user running the program, from the password database.
DestinationRoots PlatformRoots();

}  // namespace installer::qt
