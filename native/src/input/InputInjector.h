// Applies parsed input events to the local desktop. One implementation per platform, chosen by
// the build (x11_input.cpp, win32_input.cpp).
#pragma once

#include "InputEvent.h"

#include <memory>

namespace tarvo::input {

class InputInjector
{
public:
    // Connects to the local desktop; nothing when there is none (e.g. no X display).
    static std::unique_ptr<InputInjector> open();

    virtual ~InputInjector() = default;

    // Where the pointer positions of events are measured: the picture the viewer sees may be
    // a scaled-down copy of the screen, of pictureWidth x pictureHeight pixels.
    void setPictureSize(int pictureWidth, int pictureHeight);

    int screenWidth() const { return m_screenWidth; }
    int screenHeight() const { return m_screenHeight; }

    // True when the event reached the desktop.
    virtual bool inject(const InputEvent &event) = 0;

protected:
    struct ScreenPoint
    {
        int x = 0;
        int y = 0;
    };

    // The first size also stands for the picture until one is set.
    explicit InputInjector(int screenWidth, int screenHeight);
    void setScreenSize(int width, int height);
    // A pointer position in picture pixels, scaled to the screen and kept on it.
    ScreenPoint toScreen(int x, int y) const;

private:
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
};

} // namespace tarvo::input
