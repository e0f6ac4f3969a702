#include "folder_picture.h"

#include <QImage>

namespace installer {

namespace {

// K black, Y yellow, '.' purple (128, 0, 128).
const char* const kFolderTreeXpm[] = {
    "16 16 3 1",
    ". c #800080",
    "K c #000000",
    "Y c #FFFF00",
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

}  // namespace

QPixmap FolderTreePicture()
{
    QImage image = QImage(kFolderTreeXpm).convertToFormat(QImage::Format_ARGB32);
    // The colour of the bottom-left pixel is drawn see-through.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == transparent)
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(image);
}

}  // namespace installer
