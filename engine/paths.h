#pragma once

#include "engine/narrow_string.h"

namespace installer {

// Separates folders in local paths. The server's manifests are written with
// the other platform's separator, which is turned into this one on disk.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline NarrowString PathSeparator() { return NarrowString(std::string(1, kPathSeparator)); }

}  // namespace installer
