/*
 * Makes the kit's fonts and loads the icon font file on first need. registerIconFont() and
 * iconFamily() both go through iconFontId(), which caches the outcome, so they may be called in
 * either order.
 */
#include "Fonts.h"

#include <QFontDatabase>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFonts, "tarvo.ui.fonts")

namespace {
const char kIconFontFile[] = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
const char kIconFallbackFamily[] = "Material Icons";
} // namespace

namespace Fonts {

namespace {
int iconFontId()
{
    // A failed load is cached too: it is logged once and not tried again in this process.
    static const int id = [] {
        const int fontId = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontFile));
        if (fontId < 0)
            qCWarning(lcFonts) << "icon font not found at" << kIconFontFile;
        return fontId;
    }();
    return id;
}
} // namespace

bool registerIconFont()
{
    return iconFontId() >= 0;
}

QString iconFamily()
{
    static const QString family = [] {
        const int id = iconFontId();
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // Without the file, the same family may still be installed system-wide.
        return families.isEmpty() ? QString::fromLatin1(kIconFallbackFamily) : families.first();
    }();
    return family;
}

QString textFamily()
{
    return QStringLiteral("Noto Sans CJK SC");
}

QFont textFont(qreal pixelSize, int weight)
{
    QFont font(textFamily());
    // Pixel sizes are whole numbers in Qt, so 14.5 is rounded to 15.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QFont iconFont(qreal pixelSize)
{
    QFont font(iconFamily());
    font.setPixelSize(qRound(pixelSize));
    // Hinting would shift the glyph off the pixel grid it is designed for.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Keeps Qt from filling in characters the icon font lacks with glyphs from another family.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

} // namespace Fonts
