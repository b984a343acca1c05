#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

// One Xlib connection to a test display, used the way a person or a window manager would use
// the screen: to look at it (screenshots), to find and place top-level windows, and to give it
// mouse and keyboard input through the XTest extension.
class XConnection
{
public:
    using WindowId = unsigned long;

    explicit XConnection(const QString &displayName);
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool isOpen() const { return m_display != nullptr; }
    QSize screenSize() const;

    // What the screen shows in `area` (the whole screen when empty), as RGB32.
    QImage grab(QRect area = {}) const;
    void setBackground(QRgb colour);

    // The first viewable top-level window whose title is `title`.
    std::optional<WindowId> findWindow(const QString &title) const;
    // Every viewable top-level window with that title, in stacking order.
    QList<WindowId> findWindows(const QString &title) const;
    // The window's area on the screen; empty when it does not exist any more.
    QRect geometry(WindowId window) const;
    void place(WindowId window, QRect area);

    void movePointer(QPoint position);
    QPoint pointerPosition() const;

    // The pointer as the display shows it: its picture (premultiplied ARGB), the point of it that
    // sits at the pointer's position, that position, and the serial of the shape.
    struct PointerShape
    {
        QImage image;
        QPoint hotSpot;
        QPoint position;
        unsigned long serial = 0;
    };
    std::optional<PointerShape> pointerShape() const;
    // The whole screen with the pointer drawn in, as a person sees it (grab() leaves it out).
    QImage grabWithPointer() const;
    void pressButton(int button);
    void releaseButton(int button);
    void click(QPoint position, int button = 1);
    // Press at `from`, move there in `steps` even steps, release: a hand dragging with a mouse.
    void drag(QPoint from, QPoint to, int steps);
    // Keys go to the window under the pointer again, as on a display without a window manager
    // before any program took the focus (a program clicked on may have).
    void focusUnderPointer();
    // Gives the keyboard to `window`, making it the active one, as a window manager does when a
    // person clicks into a window.
    void focus(WindowId window);

    // Presses and releases the key of each character, with Shift where the layout needs it; a
    // character with no key in the layout gets a spare keycode, as a second layout would give it.
    void type(const QString &text);
    // One named key ("Return", "BackSpace", "Shift_L", ...) pressed and released.
    void tap(const char *keysymName);

    // The text on the clipboard, as a program pasting it would get it; empty when there is none
    // or its owner does not answer within `timeoutMs`.
    QString clipboardText(int timeoutMs = 5000);

private:
    struct KeyStroke
    {
        unsigned keycode = 0;
        bool shift = false;
    };
    KeyStroke strokeFor(unsigned long keysym);
    void pressKeycode(unsigned keycode, bool down);
    void flush();

    struct _XDisplay *m_display = nullptr;
    unsigned m_spareKeycode = 0;
};
