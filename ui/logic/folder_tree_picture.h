#pragma once

#include "ui/logic/form_view.h"

#include <array>
#include <cstdint>

namespace installer {

// The 16 x 16 picture of the folder-chooser button: a small folder tree,
// row by row from the top; 'K' black, 'Y' yellow, '.' the background.
inline constexpr int kFolderTreeSize = 16;
extern const std::array<const char*, kFolderTreeSize> kFolderTreeRows;

// The colour of a picture cell; the background is purple (128, 0, 128),
// which the button draws see-through, being the bottom-left pixel's colour.
Colour FolderTreeColour(char cell);

}  // namespace installer
