/*
 * Carries the finished colours of one theme as plain values that can be copied freely; a field
 * starting with "on" colours the content drawn over its namesake.
 */
#pragma once

#include <QColor>
#include <QRgb>

enum class Brightness { Light, Dark };

// The colour roles every screen paints with, generated from one seed colour.
struct ColorScheme
{
    // A default-constructed scheme says Light, but its colours are all invalid until fromSeed()
    // supplies them.
    Brightness brightness = Brightness::Light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    QColor surfaceContainerHigh, surfaceContainerHighest;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor outline, outlineVariant, shadow, scrim;

    static ColorScheme fromSeed(QRgb seed, Brightness brightness);
};
