#include "TonalPalette.h"

#include "ColorMath.h"

#include <algorithm>
#include <cmath>

namespace {

// The largest chroma up to `wanted` that sRGB can show at this lightness and hue.
double fittingChroma(double lightness, double hue, double wanted)
{
    if (Oklch::inGamut({lightness, wanted, hue}))
        return wanted;
    double low = 0.0;
    double high = wanted;
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2.0;
        (Oklch::inGamut({lightness, mid, hue}) ? low : high) = mid;
    }
    return low;
}

} // namespace

TonalPalette::TonalPalette(double hueDegrees, double chroma)
    : m_hue(std::fmod(std::fmod(hueDegrees, 360.0) + 360.0, 360.0))
    , m_chroma(std::max(0.0, chroma))
{
}

TonalPalette TonalPalette::fromColor(QColor color)
{
    const Oklch::Value v = Oklch::fromColor(color);
    return {v.hue, v.chroma};
}

QColor TonalPalette::tone(double tone) const
{
    if (tone <= 0.0)
        return QColor(0, 0, 0);
    if (tone >= 100.0)
        return QColor(255, 255, 255);
    // L* grows with OKLCH lightness at a fixed hue, so a bisection on lightness finds the tone.
    double low = 0.0;
    double high = 1.0;
    QColor found;
    for (int i = 0; i < 32; ++i) {
        const double mid = (low + high) / 2.0;
        found = Oklch::toColor({mid, fittingChroma(mid, m_hue, m_chroma), m_hue});
        (lstarOf(found) < tone ? low : high) = mid;
    }
    // Colours leave the kit as 8-bit sRGB; rounding here keeps every comparison exact.
    return QColor::fromRgb(found.rgb());
}
