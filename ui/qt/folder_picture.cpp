#include "ui/qt/folder_picture.h"

#include "ui/logic/folder_tree_picture.h"

#include <QImage>

namespace installer::qt {

QPixmap FolderTreePicture()
{
    QImage image(kFolderTreeSize, kFolderTreeSize, QImage::Format_ARGB32);
    for (int y = 0; y < kFolderTreeSize; ++y) {
        for (int x = 0; x < kFolderTreeSize; ++x) {
            const Colour colour = FolderTreeColour(kFolderTreeRows[static_cast<std::size_t>(y)][x]);
            image.setPixel(x, y, qRgb(colour.red, colour.green, colour.blue));
        }
    }
    // The colour of the bottom-left pixel is drawn see-through.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == transparent)
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(image);
}

}  // namespace installer::qt
