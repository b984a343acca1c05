/*
 * Paints the brand logo and the logo-with-title widget into transparent off-screen images and
 * judges the result by pixel colour. Sampled logo pixels are reduced to the nearest of four inks,
 * so slight antialiasing and rounding do not fail a row. The bare painter is checked against a
 * table of points at two sizes, and its output then serves as the reference for the logo widget,
 * compared pixel by pixel. The mark with its title is rendered under a dark palette, where the
 * logo must keep its ink and the title must follow the scheme.
 */
#include "BrandLogo.h"
#include "BrandMark.h"
#include "ColorScheme.h"
#include "Theme.h"

#include <QLabel>
#include <QPainter>
#include <QtTest>

namespace {

enum class Ink { None, Ground, Cyan, SkyBlue, Light };

const struct
{
    Ink ink;
    QRgb rgb;
} kInks[] = {{Ink::Ground, 0xFF070B14}, {Ink::Cyan, 0xFF22D3EE}, {Ink::SkyBlue, 0xFF38BDF8}, {Ink::Light, 0xFFE2E8F0}};

// Sum of the three channel differences, from 0 to 765, with alpha left out. Cyan and SkyBlue are
// the closest pair: 22 + 22 + 10 = 54.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The logo colour a pixel is closest to; pixels that are mostly transparent count as none.
Ink classify(QRgb pixel)
{
    if (qAlpha(pixel) < 128)
        return Ink::None;
    // pixel() returns this format's stored, premultiplied value. Cyan at alpha 128 is stored as
    // about (17, 106, 119), so the alpha has to be divided out before the channels are compared.
    const QRgb opaque = qUnpremultiply(pixel);
    Ink best = Ink::None;
    // Above the largest distance of 765, so the first ink always replaces None; on a tie the
    // earlier ink stays.
    int bestDistance = INT_MAX;
    for (const auto &ink : kInks) {
        if (distance(opaque, ink.rgb) < bestDistance) {
            bestDistance = distance(opaque, ink.rgb);
            best = ink.ink;
        }
    }
    return best;
}

QImage renderLogo(qreal side)
{
    QImage image(qRound(side), qRound(side), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it lets the corners that the logo leaves
    // unpainted read as None.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    BrandLogo::paint(painter, side);
    return image;
}

} // namespace

// Lets Ink be a test data column and be fetched by QFETCH.
Q_DECLARE_METATYPE(Ink)

class TestBrand : public QObject
{
    Q_OBJECT
private slots:
    void logoGeometry_data();
    void logoGeometry();
    void widgetPaintsTheSameLogo();
    void markInDarkTheme();
};

// Pixels of a size-40 logo (u = 1, grid origin at (4, 4)); pixel (x, y) covers [x, x+1] × [y, y+1].
// At size 80 every pixel is sampled at twice the coordinates.
void TestBrand::logoGeometry_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<Ink>("ink");
    const struct
    {
        const char *name;
        int x, y;
        Ink ink;
    } points[] = {
        {"corner cut by radius 8.8", 0, 0, Ink::None},
        {"square edge", 1, 20, Ink::Ground},
        {"left of left frame (x < 6.4)", 5, 20, Ink::Ground},
        {"left frame left border", 7, 20, Ink::Cyan},
        {"above left frame (y < 11)", 12, 10, Ink::Ground},
        {"left frame top border (y 11..13.1)", 12, 11, Ink::Cyan},
        {"left frame bottom border (y ..29)", 12, 28, Ink::Cyan},
        {"below left frame", 12, 29, Ink::Ground},
        {"left frame right border (..18.6)", 17, 24, Ink::Cyan},
        {"gap between frames", 19, 12, Ink::Ground},
        {"gap between frames, right", 20, 12, Ink::Ground},
        {"right frame left border (21.4..)", 22, 24, Ink::Cyan},
        {"right frame right border (..33.6)", 32, 24, Ink::Cyan},
        {"right of right frame", 34, 24, Ink::Ground},
        {"left cut-out", 12, 24, Ink::Ground},
        {"left upper bar", 12, 17, Ink::Cyan},
        {"left upper bar end (x ..15)", 14, 17, Ink::Cyan},
        {"left lower bar", 11, 20, Ink::SkyBlue},
        {"past left lower bar (x > 13)", 14, 20, Ink::Ground},
        {"right upper bar start (x 25..)", 25, 17, Ink::Cyan},
        {"right lower bar", 28, 20, Ink::SkyBlue},
        {"before right lower bar (x < 27)", 25, 20, Ink::Ground},
        {"right cut-out", 27, 24, Ink::Ground},
        {"dot centre", 19, 19, Ink::Light},
        {"dot centre, lower right", 20, 20, Ink::Light},
        {"above dot (radius 1.8)", 20, 17, Ink::Ground},
        {"below dot", 20, 22, Ink::Ground},
    };
    QTest::addColumn<int>("size");
    for (int size : {40, 80}) {
        // At size 80, (7, 20) becomes (14, 40), which covers the upper left quarter of the same
        // size-40 pixel.
        const int k = size / 40;
        for (const auto &p : points) {
            const QByteArray tag = QByteArray::number(size) + ": " + p.name;
            QTest::newRow(tag.constData()) << p.x * k << p.y * k << p.ink << size;
        }
    }
}

void TestBrand::logoGeometry()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(Ink, ink);
    QFETCH(int, size);
    const QImage image = renderLogo(size);
    QCOMPARE(int(classify(image.pixel(x, y))), int(ink));
}

void TestBrand::widgetPaintsTheSameLogo()
{
    BrandLogo logo(40);
    QCOMPARE(logo.size(), QSize(40, 40));
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Children only: a parentless widget would otherwise get the window background first.
    logo.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(image, renderLogo(40));
}

void TestBrand::markInDarkTheme()
{
    const ColorScheme dark = ColorScheme::fromSeed(0xFF22D3EE, Brightness::Dark);
    const ColorScheme light = ColorScheme::fromSeed(0xFF22D3EE, Brightness::Light);
    BrandMark mark(40, 22, QStringLiteral("TARVO"));
    mark.setPalette(Theme::paletteFor(dark));
    // The mark is never shown, so it is sized by hand before child positions and the image size
    // are read.
    mark.adjustSize();
    QCOMPARE(mark.titleLabel()->x(), 40 + BrandMark::kGap);
    QCOMPARE(mark.titleLabel()->font().weight(), QFont::Bold);

    QImage image(mark.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    mark.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    // The logo keeps its own colours in a dark theme.
    QCOMPARE(int(classify(image.pixel(7, mark.logo()->y() + 20))), int(Ink::Cyan));
    // Solid title pixels carry the dark scheme's on-surface colour, none the light one's.
    int titleInk = 0;
    const QRect title = mark.titleLabel()->geometry();
    for (int y = title.top(); y <= title.bottom(); ++y) {
        for (int x = title.left(); x <= title.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Glyph edges are blended and say nothing about the text colour. At full alpha the
            // premultiplied value equals the plain one, so no conversion is needed.
            if (qAlpha(pixel) < 255)
                continue;
            QVERIFY2(distance(pixel, dark.onSurface.rgb()) < 12,
                     qPrintable(QColor(pixel).name() + " is not " + dark.onSurface.name()));
            QVERIFY(distance(pixel, light.onSurface.rgb()) > 100);
            ++titleInk;
        }
    }
    // Without this count a title that painted nothing would pass, because the loop would have
    // checked no pixel.
    QVERIFY2(titleInk > 50, "the title drew no solid pixels");
}

QTEST_MAIN(TestBrand)
#include "test_brand.moc"
