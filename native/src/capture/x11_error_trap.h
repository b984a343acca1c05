// Xlib's default error handler ends the process. While an ErrorTrap lives, errors caused by our
// requests (a rectangle that left the screen during a resize, a refused shared-memory attach, a
// keycode another client just took) are noted instead and reported by failed().
#pragma once

#include <X11/Xlib.h>

namespace tarvo::x11 {

class ErrorTrap
{
public:
    // No sync on entry: under load every round trip costs a scheduling delay, and an error of
    // an earlier request of ours would only make this trap report failure, never end the process.
    explicit ErrorTrap(Display *display)
        : m_display(display)
    {
        s_failed = false;
        m_previous = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap()
    {
        if (!m_checked)
            XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

    // Waits for the server to have handled every request so far. Call it last, after the
    // final request, and the destructor need not wait again.
    bool failed()
    {
        XSync(m_display, False);
        m_checked = true;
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
    bool m_checked = false;
};

} // namespace tarvo::x11
