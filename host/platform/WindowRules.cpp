#include "WindowRules.h"

#include <QStringConverter>
#include <QStringView>

namespace tarvo::host {

QByteArray utf16ArgumentToUtf8(std::u16string_view argument)
{
    const std::u16string_view kept = argument.substr(0, kMaxArgumentUnits);
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray utf8 = encoder.encode(QStringView(kept.data(), qsizetype(kept.size())));
    // The encoder substitutes invalid surrogates and flags them; such an argument is dropped.
    if (encoder.hasError())
        return QByteArray("");
    return utf8;
}

PhysicalRect scaleForDpi(int x, int y, int width, int height, unsigned dpi)
{
    // Integer arithmetic: x * dpi / 96 truncates toward zero exactly where a float product
    // such as 1.25 * 10 = 12.5 would depend on rounding.
    const auto scale = [dpi](int v) { return int((std::int64_t(v) * dpi) / 96); };
    return {scale(x), scale(y), scale(width), scale(height)};
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace tarvo::host
