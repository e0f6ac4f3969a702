#include "ui/qt/design_fonts.h"

#include <string_view>

namespace installer::qt {

QFont DesignFont(const FontDesign& design)
{
    // Only the Liberation family is asked for, so the window looks the same
    // whatever other fonts the machine has.
    QFont font(std::u16string_view(design.face) == u"Courier New" ? QStringLiteral("Liberation Mono")
                                                                  : QStringLiteral("Liberation Sans"));
    font.setPointSize(design.points);
    font.setBold(design.bold);
    return font;
}

}  // namespace installer::qt
