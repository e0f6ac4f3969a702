#include "folder_picture.h"

#include <QBitmap>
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
    const QImage image(kFolderTreeXpm);
    QPixmap picture = QPixmap::fromImage(image);
    const QRgb transparent = image.pixel(0, image.height() - 1);
    // QPixmap's MaskInColor makes the pixels of that colour see-through.
    picture.setMask(picture.createMaskFromColor(QColor::fromRgb(transparent), Qt::MaskInColor));
    return picture;
}

}  // namespace installer
