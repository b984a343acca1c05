/*
 * Derives a whole light or dark scheme from one seed. palettesFor() builds the tonal palettes, all
 * on the seed's hue or a shift of it except the error palette, and fromSeed() then picks a tone
 * from them for each role but shadow and scrim, which are black. Brightness affects only the tone
 * numbers, so both schemes of a seed share the same palettes.
 */
#include "ColorScheme.h"

#include "TonalPalette.h"

#include <algorithm>

namespace {

// Chroma of each palette in OKLCH units. The primary keeps the seed's own chroma unless the seed is
// dull, so a pale seed still yields a clearly coloured accent; the others stay quiet.
constexpr double kMinPrimaryChroma = 0.13;
constexpr double kSecondaryChroma = 0.045;
constexpr double kTertiaryChroma = 0.07;
// Degrees added to the seed's hue, so a seed at 100 gets a tertiary palette at 160.
constexpr double kTertiaryHueShift = 60.0;
constexpr double kNeutralChroma = 0.012;
constexpr double kNeutralVariantChroma = 0.024;
// Fixed rather than taken from the seed, so errors keep the same hue in every scheme.
constexpr double kErrorHue = 27.0;
constexpr double kErrorChroma = 0.2;

// palettesFor() fills this by position, so the order of the members must match its initialiser
// list.
struct Palettes
{
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
};

Palettes palettesFor(QRgb seed)
{
    const TonalPalette base = TonalPalette::fromColor(QColor::fromRgb(seed));
    // Raises a weak chroma and leaves a strong one: 0.05 becomes 0.13, while 0.2 stays 0.2.
    return {TonalPalette(base.hue(), std::max(base.chroma(), kMinPrimaryChroma)),
            TonalPalette(base.hue(), kSecondaryChroma),
            TonalPalette(base.hue() + kTertiaryHueShift, kTertiaryChroma),
            TonalPalette(base.hue(), kNeutralChroma),
            TonalPalette(base.hue(), kNeutralVariantChroma),
            TonalPalette(kErrorHue, kErrorChroma)};
}

// Tones of the accent roles: {accent, onAccent, container, onContainer}.
struct AccentTones
{
    int accent, on, container, onContainer;
};
// Light schemes put tone 100 on an accent of 40, dark ones tone 20 on an accent of 80, which keeps
// content and fill far apart in lightness both ways.
constexpr AccentTones kLightAccent{40, 100, 90, 10};
constexpr AccentTones kDarkAccent{80, 20, 30, 90};

// All four outputs have the same type, so the compiler won't notice swapped arguments; keep them
// in the order of AccentTones.
void fillAccent(const TonalPalette &p, const AccentTones &t, QColor &accent, QColor &on, QColor &container,
                QColor &onContainer)
{
    accent = p.tone(t.accent);
    on = p.tone(t.on);
    container = p.tone(t.container);
    onContainer = p.tone(t.onContainer);
}

} // namespace

ColorScheme ColorScheme::fromSeed(QRgb seed, Brightness brightness)
{
    const Palettes p = palettesFor(seed);
    const bool light = brightness == Brightness::Light;
    const AccentTones &accent = light ? kLightAccent : kDarkAccent;
    auto pick = [light](int lightTone, int darkTone) { return light ? lightTone : darkTone; };

    ColorScheme s;
    s.brightness = brightness;
    fillAccent(p.primary, accent, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    fillAccent(p.secondary, accent, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    fillAccent(p.tertiary, accent, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    fillAccent(p.error, accent, s.error, s.onError, s.errorContainer, s.onErrorContainer);

    s.surface = p.neutral.tone(pick(98, 6));
    s.onSurface = p.neutral.tone(pick(10, 90));
    s.surfaceDim = p.neutral.tone(pick(87, 6));
    s.surfaceBright = p.neutral.tone(pick(98, 24));
    // From Lowest to Highest the light tones fall from 100 to 90 while the dark ones climb from 4
    // to 22, so a higher container moves further towards the content tone in both.
    s.surfaceContainerLowest = p.neutral.tone(pick(100, 4));
    s.surfaceContainerLow = p.neutral.tone(pick(96, 10));
    s.surfaceContainer = p.neutral.tone(pick(94, 12));
    s.surfaceContainerHigh = p.neutral.tone(pick(92, 17));
    s.surfaceContainerHighest = p.neutral.tone(pick(90, 22));
    s.surfaceVariant = p.neutralVariant.tone(pick(90, 30));
    s.onSurfaceVariant = p.neutralVariant.tone(pick(30, 80));
    s.outline = p.neutralVariant.tone(pick(50, 60));
    s.outlineVariant = p.neutralVariant.tone(pick(80, 30));
    s.inverseSurface = p.neutral.tone(pick(20, 90));
    s.onInverseSurface = p.neutral.tone(pick(95, 20));
    // Each scheme borrows the other's accent tone here, since inverseSurface is dark in the light
    // scheme and light in the dark one.
    s.inversePrimary = p.primary.tone(pick(80, 40));
    s.shadow = QColor(0, 0, 0);
    s.scrim = QColor(0, 0, 0);
    return s;
}
