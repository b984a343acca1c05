#pragma once

#include <QColor>

// A row of colours of one hue and chroma whose lightness is given as a tone: tone T is the colour
// whose CIE L* is T, so two tones fix their contrast ratio whatever the hue. Hue and chroma live in
// OKLCH, a perceptual space, so every tone of a palette looks like the same colour family.
class TonalPalette
{
public:
    TonalPalette(double hueDegrees, double chroma);

    static TonalPalette fromColor(QColor color);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // The colour at a tone from 0 (black) to 100 (white); chroma is reduced where sRGB cannot show it.
    QColor tone(double tone) const;

private:
    double m_hue;
    double m_chroma;
};
