// Xlib's default error handler ends the process. While an ErrorTrap lives, errors caused by our
// requests (a rectangle that left the screen during a resize, a refused shared-memory attach, a
// keycode another client just took) are noted instead and reported by failed().
#pragma once

#include <X11/Xlib.h>

namespace tarvo::x11 {

class ErrorTrap {
public:
    explicit ErrorTrap(Display *display) : m_display(display)
    {
        XSync(m_display, False);
        s_failed = false;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    bool failed()
    {
        XSync(m_display, False);
        return s_failed;
    }

private:
    static int handle(Display *, XErrorEvent *)
    {
        s_failed = true;
        return 0;
    }
    static inline bool s_failed = false;
    Display *m_display;
    XErrorHandler m_previous = nullptr;
};

} // namespace tarvo::x11
