#include "ui/qt/design_fonts.h"

namespace installer::qt {

QFont DesignFont(const QString& designFamily, int pointSize, bool bold)
{
    // Only the Liberation family is asked for, so the window looks the same
    // whatever other fonts the machine has.
    QFont font(designFamily == QLatin1String("Courier New") ? QStringLiteral("Liberation Mono")
                                                            : QStringLiteral("Liberation Sans"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace installer::qt
