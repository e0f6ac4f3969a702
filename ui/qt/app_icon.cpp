#include "ui/qt/app_icon.h"

#include "ui/logic/product_data.h"

#include <QPixmap>

namespace installer::qt {

QIcon ApplicationIcon()
{
    QIcon icon;
    for (std::size_t i = 0; i < kIconPictureCount; ++i) {
        QPixmap picture;
        if (picture.loadFromData(kIconPictures[i].png, static_cast<uint>(kIconPictures[i].bytes), "PNG"))
            icon.addPixmap(picture);
    }
    return icon;
}

}  // namespace installer::qt
