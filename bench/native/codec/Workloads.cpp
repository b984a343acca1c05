/*
 * Paints synthetic screen content in memory and measures how far a decoded picture is from its
 * reference. Variation comes from a stateless hash and a sine table, so the same arguments give
 * the same pixels and frames can be drawn in any order. Hashed glyphs and word lines feed the text
 * painter, which the windows, the terminal and the full desktop build on. All painting ends in one
 * clipped pixel write, so shapes may hang over the edge, while pixel reads are unchecked and need
 * coordinates inside the picture.
 */
#include "Workloads.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::workload {

namespace {

// Stateless hash used in place of a random generator. Each argument has its own odd multiplier, so
// swapping two arguments changes the result, and the added constants keep the b and c terms from
// vanishing at their default of 0. Unsigned overflow is intended and wraps.
uint32_t mix(uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ (h >> 15);
}

// Clamps before converting, because a double outside the range of uint8_t has no defined
// conversion. The fraction is dropped: 99.9 gives 99.
uint8_t clampByte(double v)
{
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

// Packs 0xRRGGBB. Clamping each channel lets callers add grain freely: 255 + 3 stays 255 instead
// of spilling into the next channel.
uint32_t rgb(int r, int g, int b)
{
    return uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8
        | uint32_t(std::clamp(b, 0, 255));
}

// Weight 0 returns a and 256 returns b exactly. Halfway between white and black, 255 * 128 >> 8
// gives 127.
uint32_t blend(uint32_t a, uint32_t b, int weight) // weight of b in 0..256
{
    auto ch = [&](int shift) {
        return int(((a >> shift) & 255) * (256 - weight) + ((b >> shift) & 255) * weight) >> 8;
    };
    return rgb(ch(16), ch(8), ch(0));
}

struct SineTable
{
    float values[1024];
    SineTable()
    {
        for (int i = 0; i < 1024; ++i)
            values[i] = float(std::sin(i * 2 * M_PI / 1024));
    }
    // The argument is in turns, not radians, and may be negative: -0.25 gives index -256, which
    // the mask wraps to 768, where the sine is -1.
    float operator()(double turns) const { return values[int(std::floor(turns * 1024)) & 1023]; }
};

const SineTable sine;

// A 6×9 pseudo-glyph per character; bit (row * 6 + col).
uint64_t glyphBits(unsigned char c)
{
    if (c == ' ')
        return 0;
    uint64_t bits = 0;
    // Each of the 54 pixels is set with a chance of about 38 in 100, decided by character and
    // position alone, so a letter looks the same wherever it appears, as in real text.
    for (int i = 0; i < 54; ++i)
        if (mix(c, uint32_t(i), 77) % 100 < 38)
            bits |= uint64_t(1) << i;
    return bits;
}

const char *const Words[] = {"remote",  "frame",   "tile",   "socket",   "viewer", "host",     "pixel",
                             "stream",  "delta",   "buffer", "render",   "input",  "keyboard", "screen",
                             "session", "capture", "encode", "decode",   "grid",   "palette",  "0x1f",
                             "42",      "int",     "void",   "return",   "{",      "}",        "if",
                             "else",    "for",     "while",  "#include", "::",     "->"};

// Writes one line of words and its terminator, so `out` needs columns + 1 bytes. `columns` must be
// above 8, since the length is taken modulo columns - 8. For 80 columns the length is 4 to 75, and
// the last word is cut there. An indent of 12 with a length of 4 gives a line of spaces only.
void wordsLine(uint32_t seed, char *out, int columns)
{
    int n = 0;
    const int indent = int(mix(seed, 1) % 4) * 4;
    for (; n < indent && n < columns; ++n)
        out[n] = ' ';
    const int length = int(mix(seed, 2) % uint32_t(columns - 8)) + 4;
    for (uint32_t w = 0; n < length;) {
        const char *word = Words[mix(seed, 3, w++) % (sizeof(Words) / sizeof(*Words))];
        for (const char *c = word; *c && n < length; ++c)
            out[n++] = *c;
        if (n < length)
            out[n++] = ' ';
    }
    out[std::min(n, columns)] = 0;
}

} // namespace

Picture::Picture(int w, int h)
    : width(w)
    , height(h)
    , pixels(size_t(w) * size_t(h) * 4, 0)
{
}

// Does no bounds check; the caller must stay inside the picture. The unused fourth byte is masked
// off.
uint32_t Picture::at(int x, int y) const
{
    uint32_t v;
    std::memcpy(&v, pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, 4);
    return v & 0xffffff;
}

// Pixels outside are dropped here, which is what lets the other painters draw across the edges.
// The fourth byte is stored as 0.
void Picture::set(int x, int y, uint32_t value)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    value &= 0xffffff;
    std::memcpy(pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4, &value, 4);
}

void Picture::fill(const Rect &r, uint32_t value)
{
    // The loops are cut to the picture beforehand, so a large rectangle mostly outside costs
    // little, and an empty one draws nothing.
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x)
            set(x, y, value);
}

// Only the destination is clipped; `source` must lie inside `from`.
void Picture::blit(const Picture &from, const Rect &source, int x, int y)
{
    for (int row = 0; row < source.height; ++row)
        for (int col = 0; col < source.width; ++col)
            set(x + col, y + row, from.at(source.x + col, source.y + row));
}

void drawText(Picture &picture, int x, int y, const char *text, uint32_t ink, uint32_t paper)
{
    const uint32_t shade = blend(paper, ink, 110);
    for (int i = 0; text[i]; ++i) {
        const int cx = x + i * CellWidth;
        // Painting the whole cell first removes what was there, so text can be redrawn over older
        // text.
        picture.fill({cx, y, CellWidth, CellHeight}, paper);
        const uint64_t bits = glyphBits(uint8_t(text[i]));
        for (int row = 0; row < 9; ++row) {
            for (int col = 0; col < 6; ++col) {
                if (bits >> (row * 6 + col) & 1) {
                    picture.set(cx + 1 + col, y + 4 + row, ink);
                    // Softens the right edge of a stroke, a little like antialiasing. It is
                    // skipped where the next glyph pixel is ink; at col 5 there is no next pixel,
                    // so the shade always goes in.
                    if (col == 5 || !(bits >> (row * 6 + col + 1) & 1))
                        picture.set(cx + 2 + col, y + 4 + row, shade);
                }
            }
        }
    }
}

// A new phase shifts the first wave by a hundredth of a turn and also reseeds the grain of -4 to
// 4, so it changes pixels all over the picture.
void drawWallpaper(Picture &picture, int phase)
{
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const double u = double(x) / picture.width, v = double(y) / picture.height;
            const double wave = 18 * sine(u * 1.7 + v * 0.9 + phase * 0.01) + 12 * sine(v * 2.3 - u * 0.6);
            const int grain = int(mix(uint32_t(x), uint32_t(y), uint32_t(phase)) % 9) - 4;
            picture.set(x, y,
                        rgb(int(40 + 120 * u + wave) + grain, int(70 + 60 * v + wave * 0.6) + grain,
                            int(140 - 40 * u + 50 * v - wave) + grain));
        }
    }
}

void drawIcon(Picture &picture, int x, int y, int seed)
{
    const uint32_t top = rgb(int(mix(seed, 1) % 200) + 40, int(mix(seed, 2) % 200) + 40, int(mix(seed, 3) % 200) + 40);
    const uint32_t bottom = blend(top, 0x000000, 90);
    for (int row = 0; row < 48; ++row) {
        const uint32_t c = blend(top, bottom, row * 256 / 48);
        // Rows 0 to 3 are inset by 4, 3, 2, 1 pixels and rows 44 to 47 by 1, 2, 3, 4.
        const int inset = row < 4 ? 4 - row : row > 43 ? row - 43 : 0; // rounded corners
        picture.fill({x + inset, y + row, 48 - 2 * inset, 1}, c);
    }
    picture.fill({x + 14, y + 12, 20, 24}, 0xf4f4f4);
    for (int line = 0; line < 4; ++line)
        picture.fill({x + 17, y + 16 + line * 5, 14 - (line % 2) * 5, 2}, top);
}

void drawWindow(Picture &picture, const Rect &frame, int seed)
{
    picture.fill(frame, 0xbdbdbd);
    const Rect body{frame.x + 1, frame.y + 1, frame.width - 2, frame.height - 2};
    picture.fill(body, 0xffffff);
    picture.fill({body.x, body.y, body.width, 30}, 0xe9e9ee);
    char title[64];
    // The title stops before the buttons, so nothing is drawn outside the frame.
    wordsLine(uint32_t(seed) * 31, title, std::clamp((body.width - 110) / CellWidth, 9, 40));
    title[std::clamp((body.width - 110) / CellWidth, 0, 40)] = 0;
    drawText(picture, body.x + 12, body.y + 7, title, 0x202020, 0xe9e9ee);
    for (int b = 0; b < 3; ++b)
        picture.fill({body.x + body.width - 28 * (b + 1), body.y + 9, 12, 12}, b == 0 ? 0xe04848 : 0x9a9a9a);
    // The cap of 150 keeps the text within line[160]. The window must be wide enough for at least
    // 9 columns, as wordsLine requires.
    const int columns = std::min((body.width - 24) / CellWidth, 150);
    char line[160];
    // Stops before a row whose cell and spacing would reach past the body, so text never runs over
    // the bottom border.
    for (int row = 0; 44 + (row + 1) * (CellHeight + 4) < body.height; ++row) {
        wordsLine(mix(uint32_t(seed), uint32_t(row)), line, columns);
        drawText(picture, body.x + 12, body.y + 44 + row * (CellHeight + 4), line, row % 7 == 0 ? 0x1b5fbf : 0x303030,
                 0xffffff);
    }
}

// Paints from back to front, so the order of calls decides what covers what.
Picture desktop(int width, int height)
{
    Picture picture(width, height);
    drawWallpaper(picture, 0);
    for (int i = 0; i < 6; ++i) {
        drawIcon(picture, 24, 24 + i * 96, i);
        // The label's paper is the wallpaper colour at its own corner, read before the text is
        // drawn. That read is unchecked, and the last label is at y = 556, so the picture must be
        // higher than that.
        drawText(picture, 16, 76 + i * 96, "item", 0xffffff, picture.at(16, 76 + i * 96));
    }
    drawWindow(picture, {width / 8, height / 10, width / 2, height * 6 / 10}, 1);
    drawWindow(picture, {width / 2, height / 5, width * 2 / 5, height / 2}, 2);
    // A picture viewer: a photo-like area inside the second window.
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x) {
            const double u = double(x) / (width / 3.0), v = double(y) / (height / 4.0);
            picture.set(width / 2 + 20 + x, height / 5 + 60 + y,
                        rgb(int(90 + 80 * sine(u * 2 + v) + mix(x, y) % 11), int(120 + 70 * sine(v * 1.5 + 0.2)),
                            int(60 + 90 * u + 30 * sine(u * 5 + v * 3))));
        }
    // Comes after the photo because it may cover part of it: at 1920x1080 the photo ends at row
    // 545 and this window begins at row 540.
    drawWindow(picture, {width / 4, height / 2, width / 3, height / 3}, 3);
    picture.fill({0, height - 40, width, 40}, 0x202830);
    for (int i = 0; i < 8; ++i)
        drawIcon(picture, 8 + i * 56, height - 44 + 2, 10 + i);
    drawText(picture, width - 90, height - 28, "12:34", 0xffffff, 0x202830);
    return picture;
}

Terminal::Terminal(int x, int y)
    : m_x(x)
    , m_y(y)
{
}

Rect Terminal::region() const
{
    return {m_x, m_y, Columns * CellWidth, Lines * CellHeight};
}

void Terminal::render(Picture &screen, int step) const
{
    char line[Columns + 1];
    for (int row = 0; row < Lines; ++row) {
        // The text depends on step + row, so row 3 at step 10 shows what row 4 showed at step 9:
        // each step scrolls up by one line.
        wordsLine(uint32_t(step + row) * 2654435761u, line, Columns);
        // Pads to full width so that a short line also wipes the longer one before it. This
        // overwrites the terminator, which is put back next.
        std::fill(line + std::strlen(line), line + Columns, ' ');
        line[Columns] = 0;
        drawText(screen, m_x, m_y + row * CellHeight, line, (step + row) % 5 == 0 ? 0x7fd27f : 0xd0d0d0, 0x1e1e1e);
    }
}

// Treats `frame` as 30 per second. The waves drift slowly while a bright disc moves about the
// picture.
void drawMotion(Picture &picture, int frame)
{
    const double t = frame / 30.0;
    const double cx = picture.width * (0.5 + 0.35 * sine(t * 0.3)),
                 cy = picture.height * (0.5 + 0.3 * sine(t * 0.2 + 0.25));
    const double radius = picture.height / 5.0;
    for (int y = 0; y < picture.height; ++y) {
        const double v = double(y) / picture.height;
        for (int x = 0; x < picture.width; ++x) {
            const double u = double(x) / picture.width;
            double r = 110 + 70 * sine(u * 1.3 + t * 0.21) + 35 * sine(v * 2.1 - t * 0.13);
            double g = 100 + 60 * sine(v * 1.1 + u * 0.7 - t * 0.17) + 30 * sine(u * 3.1 + t * 0.3);
            double b = 120 + 70 * sine(u * 0.9 - v * 1.6 + t * 0.11);
            const double dx = x - cx, dy = y - cy, d2 = (dx * dx + dy * dy) / (radius * radius);
            if (d2 < 1) {
                // Brightness falls from the centre to nothing at the rim, using the squared
                // distance to avoid a root: at half the radius d2 is 0.25, k is 0.75 and red gains
                // 67.5.
                const double k = 1 - d2;
                r += 90 * k;
                g += 60 * k;
                b -= 50 * k;
            }
            // The grain of -3 to 3 is hashed with the frame number, so even slow areas differ from
            // one frame to the next.
            const int grain = int(mix(uint32_t(x), uint32_t(y), uint32_t(frame)) % 7) - 3;
            picture.set(x, y, rgb(clampByte(r) + grain, clampByte(g) + grain, clampByte(b) + grain));
        }
    }
}

Rect dragWindowAt(int width, int height, int frame)
{
    const int w = 640, h = 480;
    // The 40 rows left free match the height of the bar that desktop() draws. The lower limit of 1
    // keeps the remainders below from dividing by zero.
    const int span = std::max(width - w, 1), rise = std::max(height - h - 40, 1);
    const int x = (100 + frame * 14) % (2 * span), y = (120 + frame * 5) % (2 * rise);
    // Folds the steady advance into a back-and-forth path. At width 1920 the span is 1280: frame
    // 90 gives x = 1360, which folds to 2560 - 1360 = 1200, now moving left.
    return {x < span ? x : 2 * span - x, y < rise ? y : 2 * rise - y, w, h};
}

// Expects `rgba` packed without row padding and at least as large as the reference. The fourth
// byte is ignored.
double psnr(const Picture &reference, const uint8_t *rgba)
{
    double sum = 0;
    const size_t pixels = size_t(reference.width) * size_t(reference.height);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *s = reference.pixels.data() + i * 4; // B, G, R, X
        const uint8_t *d = rgba + i * 4;                    // R, G, B, A
        const int dr = s[2] - d[0], dg = s[1] - d[1], db = s[0] - d[2];
        sum += dr * dr + dg * dg + db * db;
    }
    // Equal pictures have no finite PSNR, so they get a fixed 99.
    if (sum == 0)
        return 99.0;
    const double mse = sum / (double(pixels) * 3);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

bool sameRgb(const Picture &reference, const uint8_t *rgba)
{
    return psnr(reference, rgba) >= 99.0;
}

} // namespace tarvo::workload
