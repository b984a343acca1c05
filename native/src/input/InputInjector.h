// Applies parsed input events to the local desktop. One implementation per platform, chosen by
// the build (x11_input.cpp, win32_input.cpp).
#pragma once

#include "InputEvent.h"

#include <memory>

namespace tarvo::input {

class InputInjector {
public:
    // Connects to the local desktop; nothing when there is none (e.g. no X display).
    static std::unique_ptr<InputInjector> open();

    virtual ~InputInjector() = default;

    // Where the pointer positions of events are measured: the picture the viewer sees may be
    // a scaled-down copy of the screen, of pictureWidth x pictureHeight pixels.
    virtual void setPictureSize(int pictureWidth, int pictureHeight) = 0;

    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;

    // True when the event reached the desktop.
    virtual bool inject(const InputEvent &event) = 0;
};

} // namespace tarvo::input
