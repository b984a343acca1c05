/*
 * Drives one X display through Xlib: it reads pixels and windows, injects input and pastes the
 * clipboard. Input methods end in flush(), which waits for the server and then pauses, so
 * successive steps reach the receiving program apart. Typing turns each character into a keysym
 * and then a KeyStroke, rebinding one remembered spare keycode when the layout has no key.
 * Protocol errors are swallowed, so a failure shows at most in a return value. Apart from isOpen()
 * and destruction, the methods need a display that opened.
 */
#include "XConnection.h"

#include <QTest>

// Xlib last: its macros (Bool, Status) break Qt headers that come after it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <QPainter>

namespace {

// Lets the receiving program handle one input step before the next, as a person's hand would.
constexpr int kInputPaceMs = 15;

// Reads WM_NAME. A window without a title readable this way gives a null string, which compares
// equal to an empty one, so findWindows(QString()) lists such windows.
QString windowTitle(Display *display, Window window)
{
    char *name = nullptr;
    if (!XFetchName(display, window, &name) || !name)
        return {};
    QString title = QString::fromUtf8(name);
    XFree(name);
    return title;
}

// Also false for a window that has vanished, because the attribute request then fails.
bool isViewable(Display *display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

unsigned long keysymForCharacter(QChar c)
{
    const char16_t code = c.unicode();
    if (code == u'\n')
        return XK_Return;
    if (code == u' ')
        return XK_space;
    if (code < 0x100)
        return code; // Latin-1 keysyms equal their code points
    // Other characters use the Unicode keysym range: U+4E2D becomes 0x01004E2D.
    return 0x01000000 | code;
}

// Replaces Xlib's default handler, which would end the process on a protocol error. The handler is
// set for the whole process, not for one connection.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

XConnection::XConnection(const QString &displayName)
    : m_display(XOpenDisplay(displayName.toLocal8Bit().constData()))
{
    // A window that went away between listing and asking is a normal event in a test.
    XSetErrorHandler(ignoreErrors);
}

XConnection::~XConnection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QSize XConnection::screenSize() const
{
    return QSize(DisplayWidth(m_display, DefaultScreen(m_display)), DisplayHeight(m_display, DefaultScreen(m_display)));
}

QImage XConnection::grab(QRect area) const
{
    const QRect screen(QPoint(0, 0), screenSize());
    // Clipping is needed because XGetImage fails for an area reaching beyond the root window. On a
    // 1440x900 screen, a 100x50 area at (1400, 0) shrinks to 40x50, and the result has that
    // smaller size.
    area = area.isEmpty() ? screen : area.intersected(screen);
    XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(), unsigned(area.width()),
                              unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        // XGetPixel hides the image's row padding and byte order. The alpha byte is forced to
        // 0xFF, as Format_RGB32 expects.
        for (int x = 0; x < area.width(); ++x)
            row[x] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu);
    }
    XDestroyImage(image);
    return result;
}

void XConnection::setBackground(QRgb colour)
{
    const Window root = DefaultRootWindow(m_display);
    XSetWindowBackground(m_display, root, colour & 0xFFFFFFu);
    // Setting the background alone repaints nothing; clearing the window makes the new colour
    // visible.
    XClearWindow(m_display, root);
    XSync(m_display, False);
}

QList<XConnection::WindowId> XConnection::findWindows(const QString &title) const
{
    QList<WindowId> found;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    // The children come bottom to top, so findWindow() picks the lowest of several windows sharing
    // a title.
    for (unsigned i = 0; i < count; ++i) {
        if (windowTitle(m_display, children[i]) == title && isViewable(m_display, children[i]))
            found.append(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

std::optional<XConnection::WindowId> XConnection::findWindow(const QString &title) const
{
    const QList<WindowId> all = findWindows(title);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

QRect XConnection::geometry(WindowId window) const
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin is
    // translated to root coordinates instead.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

void XConnection::place(WindowId window, QRect area)
{
    XMoveResizeWindow(m_display, window, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()));
    // Afterwards the server has handled the request, but the program may still have to redraw for
    // its new size.
    XSync(m_display, False);
}

void XConnection::flush()
{
    // False keeps queued events: clipboardText() flushes after its request and must still find the
    // SelectionNotify. The wait below runs Qt's event loop, so the test's own timers and process
    // output continue.
    XSync(m_display, False);
    QTest::qWait(kInputPaceMs);
}

void XConnection::movePointer(QPoint position)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), position.x(), position.y(), CurrentTime);
    flush();
}

QPoint XConnection::pointerPosition() const
{
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return {rootX, rootY};
}

std::optional<XConnection::PointerShape> XConnection::pointerShape() const
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(m_display, &eventBase, &errorBase))
        return std::nullopt;
    XFixesCursorImage *cursor = XFixesGetCursorImage(m_display);
    if (!cursor)
        return std::nullopt;
    QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
    // Each pixel is an unsigned long holding A,R,G,B in its low 32 bits.
    for (int y = 0; y < cursor->height; ++y)
        for (int x = 0; x < cursor->width; ++x)
            image.setPixel(x, y, QRgb(cursor->pixels[y * cursor->width + x] & 0xFFFFFFFFUL));
    PointerShape shape{image, QPoint(cursor->xhot, cursor->yhot), QPoint(cursor->x, cursor->y), cursor->cursor_serial};
    XFree(cursor);
    return shape;
}

QImage XConnection::grabWithPointer() const
{
    QImage screen = grab().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (const std::optional<PointerShape> pointer = pointerShape()) {
        QPainter painter(&screen);
        // The reported position is that of the hot spot, so a pointer at (100, 100) with hot spot
        // (4, 4) is drawn from (96, 96).
        painter.drawImage(pointer->position - pointer->hotSpot, pointer->image);
    }
    return screen;
}

void XConnection::focusUnderPointer()
{
    XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, CurrentTime);
    flush();
}

void XConnection::focus(WindowId window)
{
    // The server refuses a window that is not viewable; that error is swallowed and the focus
    // stays where it was.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    flush();
}

void XConnection::pressButton(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), True, CurrentTime);
    flush();
}

void XConnection::releaseButton(int button)
{
    XTestFakeButtonEvent(m_display, unsigned(button), False, CurrentTime);
    flush();
}

void XConnection::click(QPoint position, int button)
{
    movePointer(position);
    pressButton(button);
    releaseButton(button);
}

void XConnection::drag(QPoint from, QPoint to, int steps)
{
    movePointer(from);
    pressButton(1);
    // Multiplying before dividing makes the last step land exactly on the target: (0, 0) to (100,
    // 40) in 4 steps visits (25, 10), (50, 20), (75, 30) and (100, 40). steps must be at least 1,
    // or the button is released at the start.
    for (int i = 1; i <= steps; ++i)
        movePointer(from + (to - from) * i / steps);
    releaseButton(1);
}

XConnection::KeyStroke XConnection::strokeFor(unsigned long keysym)
{
    KeyStroke stroke;
    stroke.keycode = XKeysymToKeycode(m_display, keysym);
    if (stroke.keycode) {
        // The first symbol of a key is the one typed without Shift: "a" matches it, while "A"
        // shares the key but differs, so it needs Shift.
        stroke.shift = XkbKeycodeToKeysym(m_display, KeyCode(stroke.keycode), 0, 0) != keysym;
        return stroke;
    }
    // No key for it: give the character a keycode that has no symbols yet.
    if (!m_spareKeycode) {
        int low = 0, high = 0, perCode = 0;
        XDisplayKeycodes(m_display, &low, &high);
        KeySym *map = XGetKeyboardMapping(m_display, KeyCode(low), high - low + 1, &perCode);
        // Searches downwards for a keycode whose symbols are all NoSymbol. Each keycode owns
        // perCode entries: with low 8 and perCode 7, code 10 has entries 14 to 20. The find is
        // kept and rebound for later characters.
        for (int code = high; code >= low && !m_spareKeycode; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(code - low) * perCode + i] == NoSymbol;
            if (empty)
                m_spareKeycode = unsigned(code);
        }
        XFree(map);
    }
    // The same symbol with and without Shift makes the result independent of the Shift state.
    KeySym symbols[2] = {KeySym(keysym), KeySym(keysym)};
    XChangeKeyboardMapping(m_display, int(m_spareKeycode), 2, symbols, 1);
    // The new mapping must be in place before the key event that relies on it.
    XSync(m_display, False);
    stroke.keycode = m_spareKeycode;
    return stroke;
}

void XConnection::pressKeycode(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    flush();
}

void XConnection::type(const QString &text)
{
    const unsigned shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    for (QChar c : text) {
        const KeyStroke stroke = strokeFor(keysymForCharacter(c));
        // Shift has to surround the key: "A" becomes Shift down, key down, key up, Shift up, each
        // followed by the pause in flush().
        if (stroke.shift)
            pressKeycode(shiftCode, true);
        pressKeycode(stroke.keycode, true);
        pressKeycode(stroke.keycode, false);
        if (stroke.shift)
            pressKeycode(shiftCode, false);
    }
}

void XConnection::tap(const char *keysymName)
{
    // Unlike type(), this binds no spare keycode, so the named key must exist in the layout.
    const unsigned code = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    pressKeycode(code, true);
    pressKeycode(code, false);
}

QString XConnection::clipboardText(int timeoutMs)
{
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    const Atom target = XInternAtom(m_display, "TARVO_E2E_PASTE", False);
    // The owner answers by writing to a property of the asking window and telling it so.
    const Window requestor = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(m_display, clipboard, utf8, target, requestor, CurrentTime);
    flush();
    QString text;
    XEvent event;
    const bool answered = QTest::qWaitFor(
        [&] { return XCheckTypedWindowEvent(m_display, requestor, SelectionNotify, &event) == True; }, timeoutMs);
    // A property of None means that the clipboard has no owner or that the owner cannot supply
    // UTF-8; the text then stays empty.
    if (answered && event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read. An owner
        // sending in pieces answers with an INCR property of format 32, which the format check
        // below leaves as empty text.
        if (XGetWindowProperty(m_display, requestor, target, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                               &remaining, &data)
                == Success
            && data) {
            if (format == 8)
                text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
            XFree(data);
        }
    }
    XDestroyWindow(m_display, requestor);
    flush();
    return text;
}
