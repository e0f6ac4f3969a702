#include "ui/qt/qt_text.h"

#include "engine/codepage.h"

namespace installer::qt {

QString ToQString(const NarrowString& text) { return QString::fromStdU16String(ToUtf16(text)); }

}  // namespace installer::qt
