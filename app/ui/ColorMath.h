#pragma once

#include <QColor>

// Colour measures the theme is built on: OKLCH (a perceptual space where hue and chroma stay
// put while lightness changes), CIE L* and the WCAG contrast ratio.
namespace Oklch {
struct Value
{
    double lightness; // 0..1
    double chroma;    // 0..~0.37 for sRGB
    double hue;       // degrees, 0..360
};
Value fromColor(QColor color);
QColor toColor(const Value &value); // clamps to sRGB; use inGamut to check first
bool inGamut(const Value &value);
} // namespace Oklch

// CIE L* (0..100) of an sRGB colour, the measure that a tone names.
double lstarOf(QColor color);
// WCAG contrast ratio between two colours (1..21).
double contrastRatio(QColor a, QColor b);

// The colour with its opacity replaced by `alpha` (0..1), as state layers and disabled parts use it.
QColor withAlpha(QColor color, qreal alpha);
