#pragma once

#include "ui/logic/destination_roots.h"

#include "engine/narrow_string.h"

#include <string>

namespace installer {

class FileSystem;

// The root the proposed destination goes in: the preferred root when its
// "Programs" folder exists, else the fallback root.
std::u16string ProposedRoot(FileSystem& files, const DestinationRoots& roots);

// The proposed destination in a root: "<root>/Programs/<key>".
std::u16string ProposedFolder(const std::u16string& root, const NarrowString& key);

}  // namespace installer
