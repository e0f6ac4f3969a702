// The application icon the build draws from the product's picture: every size
// a desktop asks for, each made from the picture itself.

#include "ui/qt/app_icon.h"

#include <QIcon>
#include <QImage>
#include <QTest>

using namespace installer;
using namespace installer::qt;

namespace {

QImage Rgba(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// The colour of a target pixel that covers factor x factor source pixels:
// their average, see-through pixels lending no colour.
QRgb BlockAverage(const QImage& source, int x, int y, int factor)
{
    double red = 0, green = 0, blue = 0, alpha = 0;
    for (int sy = y * factor; sy < (y + 1) * factor; ++sy) {
        for (int sx = x * factor; sx < (x + 1) * factor; ++sx) {
            const QRgb pixel = source.pixel(sx, sy);
            const double a = qAlpha(pixel);
            red += a * qRed(pixel);
            green += a * qGreen(pixel);
            blue += a * qBlue(pixel);
            alpha += a;
        }
    }
    if (alpha == 0)
        return qRgba(0, 0, 0, 0);
    return qRgba(qRound(red / alpha), qRound(green / alpha), qRound(blue / alpha), qRound(alpha / (factor * factor)));
}

bool Near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1 &&
           qAbs(qAlpha(a) - qAlpha(b)) <= 1;
}

}  // namespace

class AppIconTest : public QObject {
    Q_OBJECT

private slots:
    void everySizeFromTheProductsPicture();
};

void AppIconTest::everySizeFromTheProductsPicture()
{
    const QImage source = Rgba(QImage(QStringLiteral(PRODUCT_ICON_PATH)));
    QVERIFY(!source.isNull());
    const QIcon icon = ApplicationIcon();
    QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {256, 256}}));
    for (const QSize& size : icon.availableSizes()) {
        const QImage drawn = Rgba(icon.pixmap(size).toImage());
        QCOMPARE(drawn.size(), size);
        const int side = size.width();
        if (side >= source.width() && side % source.width() == 0) {
            // Enlarged by a whole factor (or not at all): every pixel repeated.
            const int factor = side / source.width();
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    QVERIFY2(drawn.pixel(x, y) == source.pixel(x / factor, y / factor),
                             qPrintable(QStringLiteral("%1 px at %2,%3").arg(side).arg(x).arg(y)));
        } else if (source.width() % side == 0) {
            const int factor = source.width() / side;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    QVERIFY2(Near(drawn.pixel(x, y), BlockAverage(source, x, y, factor)),
                             qPrintable(QStringLiteral("%1 px at %2,%3").arg(side).arg(x).arg(y)));
        }
    }
}

QTEST_MAIN(AppIconTest)
#include "test_app_icon.moc"
