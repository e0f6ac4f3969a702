#pragma once

#include "backends/win32/windows_api.h"

namespace installer::win32 {

// The folder-tree picture of the chooser button as a 16 x 16 icon, its
// background (the bottom-left pixel's colour) see-through. The caller
// destroys it (DestroyIcon).
HICON CreateFolderTreeIcon();

}  // namespace installer::win32
