// A real X client for the core's tests: a window covering the whole screen that the test draws
// into and that records the input events reaching it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

struct ScreenShot
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgrx; // rows without gaps

    const uint8_t *pixel(int x, int y) const { return bgrx.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

class XTestScreen
{
public:
    XTestScreen();
    ~XTestScreen();

    bool isOpen() const { return m_display != nullptr; }
    Display *display() const { return m_display; }
    Window window() const { return m_window; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    void fill(int x, int y, int w, int h, uint32_t rgb);
    // Smooth colour ramps with a little noise: content a codec treats as photographic.
    void drawPhoto(int x, int y, int w, int h, uint32_t seed);
    // One-pixel stripes and dots, like text: content that must survive exactly.
    void drawFineDetail(int x, int y, int w, int h);
    void sync();

    ScreenShot grabRoot() const;
    void warpPointer(int x, int y);
    void pointerPosition(int &x, int &y) const;
    // A square pointer of one colour with its hot spot at the top-left corner.
    void setSquareCursor(int size, uint32_t rgb);

    // Input events delivered to the window (ButtonPress/Release, KeyPress/Release).
    void focus();
    bool waitForEvent(int type, XEvent &event, int timeoutMs = 5000);
    void dropEvents();

private:
    Display *m_display = nullptr;
    Window m_window = 0;
    GC m_gc = nullptr;
    Cursor m_cursor = 0;
    int m_width = 0;
    int m_height = 0;
};

// Quality of `decoded` (R,G,B,A rows) against the screen shot over a rectangle, in dB.
double psnr(const ScreenShot &shot, const std::vector<uint8_t> &decodedRgba, int x, int y, int w, int h);
// Pixels of the rectangle where the decoded picture differs from the shot at all.
int countDifferences(const ScreenShot &shot, const std::vector<uint8_t> &decodedRgba, int x, int y, int w, int h);
