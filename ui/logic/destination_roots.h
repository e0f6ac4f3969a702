#pragma once

#include <string>

namespace installer {

// Where the proposed destination folder goes: the preferred root when its
// "Programs" folder exists, else the fallback root.
struct DestinationRoots {
    std::u16string preferred;
    std::u16string fallback;
};

// The roots of the platform the program runs on; each window defines them
// (ui/qt/platform_roots.cpp, ui/win32/platform_roots.cpp).
DestinationRoots PlatformRoots();

}  // namespace installer
