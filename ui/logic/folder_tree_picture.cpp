#include "ui/logic/folder_tree_picture.h"

namespace installer {

// One row of the picture a line.
// clang-format off
const std::array<const char*, kFolderTreeSize> kFolderTreeRows = {
    ".KK.............",
    "KYYKK...........",
    "KYYYK...........",
    "KKKKK.KK.KKK....",
    ".K..............",
    ".K...KK.........",
    ".K..KYYKK.......",
    ".KKKKYYYK.......",
    ".K..KKKKK.KK.KK.",
    ".K..............",
    ".K...KK.........",
    ".K..KYYKK.......",
    ".KKKKYYYK.......",
    ".K..KKKKK.KK.KK.",
    ".K..............",
    ".K..............",
};
// clang-format on

Colour FolderTreeColour(char cell)
{
    switch (cell) {
    case 'K':
        return {0, 0, 0};
    case 'Y':
        return {255, 255, 0};
    default:
        return {128, 0, 128};
    }
}

}  // namespace installer
