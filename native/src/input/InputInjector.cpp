// The geometry both platforms' injectors share: pointer positions arrive in picture pixels.
#include "InputInjector.h"

#include <algorithm>

namespace tarvo::input {

namespace {

// picture must not be zero. The product is formed in 64 bits before dividing: 960 of 1280 on a
// 1920 screen gives 1440, while 1280 gives 1920 and is held at 1919. Negative positions become 0.
int scaleToScreen(int value, int picture, int screen)
{
    long long scaled = static_cast<long long>(value) * screen / picture;
    return static_cast<int>(std::clamp<long long>(scaled, 0, screen - 1));
}

} // namespace

InputInjector::InputInjector(int screenWidth, int screenHeight)
    : m_screenWidth(screenWidth)
    , m_screenHeight(screenHeight)
    , m_pictureWidth(screenWidth)
    , m_pictureHeight(screenHeight)
{
}

void InputInjector::setPictureSize(int pictureWidth, int pictureHeight)
{
    // One bad side rejects both, keeping the previous pair.
    if (pictureWidth > 0 && pictureHeight > 0) {
        m_pictureWidth = pictureWidth;
        m_pictureHeight = pictureHeight;
    }
}

void InputInjector::setScreenSize(int width, int height)
{
    // The picture size stays, so positions keep their meaning.
    m_screenWidth = width;
    m_screenHeight = height;
}

InputInjector::ScreenPoint InputInjector::toScreen(int x, int y) const
{
    return {scaleToScreen(x, m_pictureWidth, m_screenWidth), scaleToScreen(y, m_pictureHeight, m_screenHeight)};
}

} // namespace tarvo::input
