#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string_view>

// Rules of the Windows host window that need no Windows API, kept apart so they are tested on
// every platform.
namespace tarvo::host {

// Arguments longer than this many UTF-16 code units are cut at this length.
constexpr std::size_t kMaxArgumentUnits = 32767;

// One command-line argument from UTF-16 to UTF-8. Text that is not valid UTF-16 (an unpaired
// surrogate) becomes "", so the application never sees a replacement character in place of what
// was typed.
QByteArray utf16ArgumentToUtf8(std::u16string_view argument);

struct PhysicalRect
{
    int x;
    int y;
    int width;
    int height;
    bool operator==(const PhysicalRect &) const = default;
};

// Scales a rectangle in logical pixels by dpi / 96, each product truncated toward zero.
PhysicalRect scaleForDpi(int x, int y, int width, int height, unsigned dpi);

// The title bar's dark mode from the "AppsUseLightTheme" value: 0 means dark, any other value
// light; no value (missing, or not a 32-bit number) means leave the title bar as it is.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace tarvo::host
