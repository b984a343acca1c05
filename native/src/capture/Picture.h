// Plain picture types shared by capture, scaling and the preview: 32-bit pixels in B,G,R,X
// byte order, rows of `stride` bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvo::capture {

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }

    Rect intersected(const Rect &other) const
    {
        int left = std::max(x, other.x);
        int top = std::max(y, other.y);
        int r = std::min(right(), other.right());
        int b = std::min(bottom(), other.bottom());
        return r > left && b > top ? Rect{left, top, r - left, b - top} : Rect{};
    }

    // The smallest rectangle holding both; an empty one adds nothing.
    Rect united(const Rect &other) const
    {
        if (other.isEmpty())
            return *this;
        if (isEmpty())
            return other;
        int left = std::min(x, other.x);
        int top = std::min(y, other.y);
        int r = std::max(right(), other.right());
        int b = std::max(bottom(), other.bottom());
        return {left, top, r - left, b - top};
    }

    bool operator==(const Rect &) const = default;
};

struct Size
{
    int width = 0;
    int height = 0;
    bool operator==(const Size &) const = default;
};

struct ConstImage
{
    const uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct Image
{
    uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    operator ConstImage() const { return {pixels, width, height, stride}; }
};

// A picture that owns its pixels, rows without gaps.
class PixelBuffer
{
public:
    void resize(int width, int height)
    {
        m_width = width;
        m_height = height;
        m_pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    }
    Image image() { return {m_pixels.data(), m_width, m_height, m_width * 4}; }
    ConstImage image() const { return {m_pixels.data(), m_width, m_height, m_width * 4}; }
    Size size() const { return {m_width, m_height}; }
    // The pixels themselves, for handing them over whole (their size must not change).
    std::vector<uint8_t> &storage() { return m_pixels; }

private:
    std::vector<uint8_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
};

// The mouse pointer as the desktop draws it: premultiplied A,R,G,B in a 32-bit value. (x, y) is
// the pointer's position on the screen, (hotX, hotY) the point of the image that sits there.
struct CursorImage
{
    int x = 0;
    int y = 0;
    int hotX = 0;
    int hotY = 0;
    int width = 0;
    int height = 0;
    unsigned long serial = 0; // changes when the shape changes
    std::vector<uint32_t> argb;

    Rect rect() const { return {x - hotX, y - hotY, width, height}; }
};

} // namespace tarvo::capture
