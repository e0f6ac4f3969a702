#include "ui/qt/app_icon.h"

#include "app_icon.xpm"

namespace installer::qt {

QImage ApplicationIcon()
{
    return QImage(app_icon_xpm);
}

}  // namespace installer::qt
