/*
 * Converts between gamma-encoded sRGB and OKLCH, and measures lightness and contrast. Both
 * directions pass through linear light: fromColor() removes the gamma curve, applies a matrix,
 * cube roots and a second matrix, then turns a and b into chroma and hue. linearFromOklch() runs
 * those steps backwards for toColor() and inGamut(), while lstarOf() and contrastRatio() both rest
 * on relativeLuminance().
 */
#include "ColorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

double toLinear(double channel)
{
    // Straight line near black, power curve above it: a channel of 0.5 becomes about 0.214 in
    // linear light.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double toGamma(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

using Rgb = std::array<double, 3>;

Rgb linearFromOklch(const Oklch::Value &v)
{
    const double radians = v.hue * std::numbers::pi / 180.0;
    const double a = v.chroma * std::cos(radians);
    const double b = v.chroma * std::sin(radians);
    // Cubing undoes the cube roots of fromColor(). With chroma 0 all three equal lightness cubed,
    // and as each row below sums to 1, the result is a grey: lightness 0.5 gives 0.125 per
    // channel.
    const double l = std::pow(v.lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
    const double m = std::pow(v.lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
    const double s = std::pow(v.lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
    return {+4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

double relativeLuminance(QColor color)
{
    return 0.2126 * toLinear(color.redF()) + 0.7152 * toLinear(color.greenF()) + 0.0722 * toLinear(color.blueF());
}

double lstarFromY(double y)
{
    const double e = 216.0 / 24389.0;
    const double k = 24389.0 / 27.0;
    // The linear branch avoids the cube root's steep start near black. A y of 1 gives 116 - 16 =
    // 100, and 0.18 gives about 49.5.
    return y > e ? 116.0 * std::cbrt(y) - 16.0 : k * y;
}

} // namespace

namespace Oklch {

Value fromColor(QColor color)
{
    const double r = toLinear(color.redF());
    const double g = toLinear(color.greenF());
    const double b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double lightness = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double bb = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    double hue = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    // atan2 yields -180..180 degrees, so -90 becomes 270. For greys a and bb are almost zero, and
    // the hue is then only rounding noise.
    if (hue < 0)
        hue += 360.0;
    return {lightness, std::hypot(a, bb), hue};
}

bool inGamut(const Value &value)
{
    // Absorbs rounding in the matrices, which could otherwise push a colour on the edge of sRGB
    // just outside.
    constexpr double slack = 1e-7;
    const Rgb rgb = linearFromOklch(value);
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -slack && c <= 1.0 + slack; });
}

QColor toColor(const Value &value)
{
    const Rgb rgb = linearFromOklch(value);
    auto channel = [](double linear) { return std::clamp(toGamma(std::clamp(linear, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

} // namespace Oklch

double lstarOf(QColor color)
{
    return lstarFromY(relativeLuminance(color));
}

double contrastRatio(QColor a, QColor b)
{
    const double ya = relativeLuminance(a);
    const double yb = relativeLuminance(b);
    // Taking the larger luminance on top makes the argument order irrelevant. Black and white give
    // 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}
