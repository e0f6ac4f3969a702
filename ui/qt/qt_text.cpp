#include "ui/qt/qt_text.h"

#include "engine/codepage.h"

namespace installer::qt {

QString ToQString(const NarrowString& text)
{
    return QString::fromStdU16String(ToUtf16(text));
}

NarrowString ToNarrow(const QString& text)
{
    return FromUtf16(text.toStdU16String());
}

}  // namespace installer::qt
