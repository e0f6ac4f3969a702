#pragma once

#include "engine/narrow_string.h"

#include <QString>

namespace installer::qt {

// An installer's narrow string as the toolkit's UTF-16 text, through the
// code page of codepage.h.
QString ToQString(const NarrowString& text);

}  // namespace installer::qt
