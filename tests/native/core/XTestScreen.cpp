/*
 * Covers the whole X screen with one window, draws known content into it and reads the screen
 * back, so that a decoded picture can be measured against what was shown. The window starts at the
 * root's origin, so window and root coordinates are the same. Drawing requests may wait in Xlib's
 * buffer, so sync() has to follow them before another client can be expected to see the result.
 * Screenshots hold BGRX bytes and decoded pictures RGBA, which is why the two comparison functions
 * swap red and blue.
 */
#include "XTestScreen.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

XTestScreen::XTestScreen()
{
    // Without a display the object stays empty, and the destructor then has nothing to release.
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    m_width = DisplayWidth(m_display, screen);
    m_height = DisplayHeight(m_display, screen);
    XSetWindowAttributes attributes{};
    // Keeps a window manager from moving, resizing or decorating the window.
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask
        | KeyReleaseMask;
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), 0, 0, m_width, m_height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    m_gc = XCreateGC(m_display, m_window, 0, nullptr);
    XMapRaised(m_display, m_window);
    XEvent event;
    // Drawing into a window that is not yet mapped is lost, so wait for the server's confirmation.
    // It arrives only because StructureNotifyMask is in the event mask above.
    do {
        XWindowEvent(m_display, m_window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    sync();
}

XTestScreen::~XTestScreen()
{
    if (!m_display)
        return;
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    XFreeGC(m_display, m_gc);
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

void XTestScreen::fill(int x, int y, int w, int h, uint32_t rgb)
{
    XSetForeground(m_display, m_gc, rgb);
    XFillRectangle(m_display, m_window, m_gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

namespace {

void putPixels(Display *display, Window window, GC gc, int x, int y, int w, int h, std::vector<uint32_t> &pixels)
{
    // The image borrows the vector's memory: 32 bits a pixel, rows of w * 4 bytes without padding,
    // each value 0xRRGGBB.
    XImage *image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char *>(pixels.data()), w, h, 32, w * 4);
    XPutImage(display, window, gc, image, 0, 0, x, y, w, h);
    image->data = nullptr; // the vector owns the pixels
    XDestroyImage(image);
}

} // namespace

// Smooth waves and a diagonal blue ramp under noise of up to 6 levels; the seed fixes the noise
// and shifts the red wave. Red and green stay within 22 to 234, so only blue needs the clamp, as
// in the top left corner, where its base is 0.
void XTestScreen::drawPhoto(int x, int y, int w, int h, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            auto channel = [&](double base) {
                return static_cast<uint32_t>(std::clamp(static_cast<int>(base) + noise(random), 0, 255));
            };
            uint32_t r = channel(128 + 100 * std::sin((px + seed) * 0.02));
            uint32_t g = channel(128 + 100 * std::cos(py * 0.015));
            uint32_t b = channel(255.0 * (px + py) / (w + h));
            pixels[static_cast<size_t>(py) * w + px] = (r << 16) | (g << 8) | b;
        }
    }
    putPixels(m_display, m_window, m_gc, x, y, w, h, pixels);
}

void XTestScreen::drawFineDetail(int x, int y, int w, int h)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, 0xFFFFFF);
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            // Nine patterned rows, then three white ones. In row 0 the dark pixels are 0, 5, 8, 11
            // and so on, three in every eleven, and the pattern shifts from row to row.
            if ((py % 12 < 9) && ((px * 7 + py * 3) % 11 < 3))
                pixels[static_cast<size_t>(py) * w + px] = 0x202020;
        }
    }
    putPixels(m_display, m_window, m_gc, x, y, w, h, pixels);
}

void XTestScreen::sync()
{
    // False keeps arrived events in the queue for waitForEvent().
    XSync(m_display, False);
}

ScreenShot XTestScreen::grabRoot() const
{
    ScreenShot shot;
    XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, m_width, m_height, AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = m_width;
    shot.height = m_height;
    shot.bgrx.resize(static_cast<size_t>(m_width) * m_height * 4);
    // Copied row by row because the server's rows may carry padding, while the shot's rows are
    // packed at four bytes a pixel.
    for (int y = 0; y < m_height; ++y)
        std::memcpy(shot.bgrx.data() + static_cast<size_t>(y) * m_width * 4,
                    image->data + static_cast<size_t>(y) * image->bytes_per_line, static_cast<size_t>(m_width) * 4);
    XDestroyImage(image);
    return shot;
}

void XTestScreen::warpPointer(int x, int y)
{
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
    sync();
}

void XTestScreen::pointerPosition(int &x, int &y) const
{
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &x, &y, &winX, &winY, &mask);
}

void XTestScreen::setSquareCursor(int size, uint32_t rgb)
{
    // Bitmap rows are padded to whole bytes: size 20 takes 3 bytes a row, 60 in all. With every
    // bit set in both source and mask, the cursor is an opaque square of the foreground colour.
    std::vector<char> bits(static_cast<size_t>((size + 7) / 8) * size, static_cast<char>(0xFF));
    Pixmap source = XCreateBitmapFromData(m_display, m_window, bits.data(), size, size);
    Pixmap mask = XCreateBitmapFromData(m_display, m_window, bits.data(), size, size);
    XColor foreground{};
    // X colours have 16 bits a channel; times 257 maps 255 to 65535 exactly.
    foreground.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    foreground.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    foreground.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    XColor background{};
    if (m_cursor)
        XFreeCursor(m_display, m_cursor);
    m_cursor = XCreatePixmapCursor(m_display, source, mask, &foreground, &background, 0, 0);
    XDefineCursor(m_display, m_window, m_cursor);
    XFreePixmap(m_display, source);
    XFreePixmap(m_display, mask);
    sync();
}

void XTestScreen::focus()
{
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    sync();
}

// Events of other types that come before the wanted one are discarded; later ones stay queued.
// With a timeout of 0 it returns false without looking at the queue.
bool XTestScreen::waitForEvent(int type, XEvent &event, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(m_display) > 0) {
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == type)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void XTestScreen::dropEvents()
{
    // Brings in the events caused by earlier requests, so they are dropped too.
    sync();
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

double psnr(const ScreenShot &shot, const std::vector<uint8_t> &decodedRgba, int x, int y, int w, int h)
{
    double squared = 0;
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            const uint8_t *s = shot.pixel(px, py);
            const uint8_t *d = decodedRgba.data() + (static_cast<size_t>(py) * shot.width + px) * 4;
            for (int c = 0; c < 3; ++c) {
                double diff = static_cast<double>(s[2 - c]) - d[c];
                squared += diff * diff;
            }
        }
    }
    double mse = squared / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

int countDifferences(const ScreenShot &shot, const std::vector<uint8_t> &decodedRgba, int x, int y, int w, int h)
{
    int count = 0;
    for (int py = y; py < y + h; ++py) {
        for (int px = x; px < x + w; ++px) {
            const uint8_t *s = shot.pixel(px, py);
            const uint8_t *d = decodedRgba.data() + (static_cast<size_t>(py) * shot.width + px) * 4;
            // A pixel counts once however many channels differ; alpha is ignored.
            if (s[2] != d[0] || s[1] != d[1] || s[0] != d[2])
                ++count;
        }
    }
    return count;
}
