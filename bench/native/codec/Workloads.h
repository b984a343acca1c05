#pragma once

#include "codec/Image.h"

#include <cstdint>
#include <vector>

// Deterministic synthetic screens for the codec's benchmarks, tests and fuzz seeds. Every picture is
// a pure function of its arguments, so figures and test results repeat exactly.
namespace tarvo::workload {

using codec::ImageView;
using codec::Rect;

// A B, G, R, X picture with its own storage.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Picture() = default;
    Picture(int w, int h);
    ImageView view() const { return {pixels.data(), width, height, width * 4}; }
    int stride() const { return width * 4; }
    uint32_t at(int x, int y) const; // 0xRRGGBB
    void set(int x, int y, uint32_t rgb);
    void fill(const Rect &r, uint32_t rgb);
    void blit(const Picture &from, const Rect &source, int x, int y);
};

// Text cells are 8×16 pixels; glyphs are pseudo-random shapes with an anti-aliased edge shade.
constexpr int CellWidth = 8;
constexpr int CellHeight = 16;

void drawText(Picture &picture, int x, int y, const char *text, uint32_t ink, uint32_t paper);
void drawWallpaper(Picture &picture, int phase);                // soft photo-like gradient with grain
void drawWindow(Picture &picture, const Rect &frame, int seed); // title bar, buttons and text lines
void drawIcon(Picture &picture, int x, int y, int seed);        // 48×48 shaded icon

// A typical desktop: wallpaper, desktop icons, three windows with text, a task bar.
Picture desktop(int width, int height);

// Scrolling terminal: a 120×40-character region of `screen` (placed at `region`) after `step`
// lines of output. The damage is the terminal region.
class Terminal
{
public:
    Terminal(int x, int y);
    Rect region() const;
    void render(Picture &screen, int step) const;
    static constexpr int Columns = 120;
    static constexpr int Lines = 40;

private:
    int m_x;
    int m_y;
};

// Video-like full-screen motion: drifting colour waves, a moving soft disc and per-frame grain.
void drawMotion(Picture &picture, int frame);

// A window dragged across a desktop: where the window is at `frame`.
Rect dragWindowAt(int width, int height, int frame);

// Peak signal-to-noise ratio over R, G, B between a B, G, R, X picture and R, G, B, A pixels.
double psnr(const Picture &reference, const uint8_t *rgba);

// True when every pixel's R, G, B equals the decoded RGBA pixel.
bool sameRgb(const Picture &reference, const uint8_t *rgba);

} // namespace tarvo::workload
