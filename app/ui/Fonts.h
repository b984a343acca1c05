#pragma once

#include <QFont>
#include <QString>

// The two font families of the kit: Noto Sans CJK SC for every text and the Material icon font,
// whose glyphs are reached by ligature name ("settings", "arrow_back").
namespace Fonts {

// Registers the icon font file with Qt once per process; false when the file is missing.
bool registerIconFont();

QString textFamily();
QString iconFamily();

QFont textFont(qreal pixelSize, int weight = QFont::Normal);
QFont iconFont(qreal pixelSize);

} // namespace Fonts
