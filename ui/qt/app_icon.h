#pragma once

#include <QIcon>

namespace installer::qt {

// The product's icon in every size the build drew (16, 32, 48 and 256 pixels).
QIcon ApplicationIcon();

}  // namespace installer::qt
