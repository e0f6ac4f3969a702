#pragma once

#include <QPixmap>

namespace installer::qt {

// The 16 x 16 folder-tree picture of the folder chooser button. Its purple
// background is transparent, being the colour of the bottom-left pixel.
QPixmap FolderTreePicture();

}  // namespace installer::qt
