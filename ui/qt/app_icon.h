#pragma once

#include <QImage>

namespace installer::qt {

// The application's own 32 x 32 icon, drawn in resources/app_icon.xpm.
QImage ApplicationIcon();

}  // namespace installer::qt
