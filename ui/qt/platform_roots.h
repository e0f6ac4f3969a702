#pragma once

#include "ui/logic/destination_roots.h"

namespace installer::qt {

// This platform's roots: /opt and the home folder of the user running the
// program, from the password database.
DestinationRoots PlatformRoots();

}  // namespace installer::qt
