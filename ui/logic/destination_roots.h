#pragma once

#include <string>

namespace installer {

// Where the proposed destination folder goes: the preferred root when its
// "Programs" folder exists, else the fallback root.
struct DestinationRoots {
    std::u16string preferred;
    std::u16string fallback;
};

}  // namespace installer
