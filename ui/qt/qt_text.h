#pragma once

#include <QString>

#include "engine/narrow_string.h"

namespace installer::qt {

// The crossing between the toolkit's UTF-16 texts and the installer's narrow
// strings, through the code page of codepage.h.
QString ToQString(const NarrowString& text);
NarrowString ToNarrow(const QString& text);

}  // namespace installer::qt
