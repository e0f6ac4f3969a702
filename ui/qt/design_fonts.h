#pragma once

#include "ui/logic/design.h"

#include <QFont>

namespace installer::qt {

// A font of the window's design, at the design's size and weight, in the
// Liberation family with Cyrillic letters that keeps every text inside its
// control: Liberation Mono for Courier New, Liberation Sans for the others
// (Tahoma, MS Sans Serif). The design's own families are never asked for.
QFont DesignFont(const FontDesign& design);

}  // namespace installer::qt
