#include "design_fonts.h"

#include <QStringList>

namespace installer {

namespace {

QStringList StandIns(const QString& designFamily)
{
    if (designFamily == QLatin1String("Courier New"))
        return {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")};
    return {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
}

}  // namespace

QFont DesignFont(const QString& designFamily, int pointSize, bool bold)
{
    QFont font;
    font.setFamilies(QStringList{designFamily} + StandIns(designFamily));
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

}  // namespace installer
