// The picture helpers of capture: the sizes frames and previews are sent at, the scaler, and
// the pointer overlay.
#include "CursorOverlay.h"
#include "PictureScaler.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

using namespace tarvo::capture;

// Checks rectangle unions, size limits, scaling and cursor blending with data-driven Qt tests that
// work on pictures held in plain byte vectors. Each slot builds its own input and scaler or
// cursor, so the tests share no state and can run in any order. Scaled output is judged either by
// hand-computed numbers or by the two slow reference functions, one for sampling and one for area
// averaging. Where a helper works on part of a picture, the tests also look at pixels outside that
// part. Declaring Rect as a metatype lets it travel through the test data columns.
Q_DECLARE_METATYPE(Rect)

class TestPictureOps : public QObject
{
    Q_OBJECT

    static uint8_t channel(const ConstImage &in, int x, int y, int c)
    {
        // The stride is in bytes and may exceed width * 4. Channel 0 is blue, 1 green and 2 red.
        // Widening y first keeps the row offset out of int arithmetic.
        return in.pixels[static_cast<size_t>(y) * in.stride + x * 4 + c];
    }

    // The value at target (x, y) sampled between the four nearest source pixels, the pixel
    // centres lined up: position (i + 0.5) * source / target - 0.5, kept inside the picture.
    static double referenceSample(const ConstImage &in, int targetWidth, int targetHeight, int x, int y, int c)
    {
        auto position = [](int i, int source, int target) {
            // Going from 7 to 5 pixels, target 0 lands at 0.5 * 7 / 5 - 0.5 = 0.2 and target 4 at
            // 5.8, both within 0 to 6. The clamp only bites when enlarging, where the first
            // position would fall below zero.
            return std::clamp((i + 0.5) * source / target - 0.5, 0.0, double(source - 1));
        };
        const double px = position(x, in.width, targetWidth), py = position(y, in.height, targetHeight);
        // Stopping at the last pixel but one keeps x0 + 1 and y0 + 1 inside the picture; a
        // position on the very last pixel then gets a fraction of 1. This needs a source of at
        // least 2x2, since a side of 1 would give index -1.
        const int x0 = std::min(int(px), in.width - 2), y0 = std::min(int(py), in.height - 2);
        const double fx = px - x0, fy = py - y0;
        // Blends horizontally within one source row; the return below blends two such rows
        // vertically.
        auto row = [&](int sy) { return channel(in, x0, sy, c) * (1 - fx) + channel(in, x0 + 1, sy, c) * fx; };
        return row(y0) * (1 - fy) + row(y0 + 1) * fy;
    }

    // The rounded mean of every source pixel the target pixel's area touches.
    static double referenceAverage(const ConstImage &in, int targetWidth, int targetHeight, int x, int y, int c)
    {
        // The start is rounded down and the end up, so a source pixel on a border counts fully in
        // both neighbours. From 1001 to 97 columns, target 0 covers 0 to 10 and target 1 starts at
        // 10 again. The 1LL factor makes the products 64-bit.
        const long long x0 = 1LL * x * in.width / targetWidth,
                        x1 = (1LL * (x + 1) * in.width + targetWidth - 1) / targetWidth;
        const long long y0 = 1LL * y * in.height / targetHeight,
                        y1 = (1LL * (y + 1) * in.height + targetHeight - 1) / targetHeight;
        long long sum = 0;
        for (long long sy = y0; sy < y1; ++sy)
            for (long long sx = x0; sx < x1; ++sx)
                sum += channel(in, int(sx), int(sy), c);
        const long long n = (x1 - x0) * (y1 - y0);
        // Adding n / 2 rounds to the nearest whole number before the division truncates. The
        // result is always integral, which is what lets the averaged cases demand an exact match.
        return double((sum + n / 2) / n);
    }

private slots:
    // Damage reports are gathered into their bounding box; an empty part must not stretch it
    // towards the origin.
    void unitedSpansBoth_data()
    {
        QTest::addColumn<Rect>("a");
        QTest::addColumn<Rect>("b");
        QTest::addColumn<Rect>("united");
        // The right edge is max(15, 50) = 50 and the bottom max(25, 5) = 25, so from (10, 2) the
        // box is 40 wide and 23 high.
        QTest::newRow("apart") << Rect{10, 20, 5, 5} << Rect{40, 2, 10, 3} << Rect{10, 2, 40, 23};
        QTest::newRow("inside") << Rect{0, 0, 100, 100} << Rect{10, 10, 5, 5} << Rect{0, 0, 100, 100};
        QTest::newRow("empty first") << Rect{} << Rect{30, 40, 5, 6} << Rect{30, 40, 5, 6};
        // One zero side is enough to make a rectangle empty, even though its height here is 7.
        QTest::newRow("empty second") << Rect{30, 40, 5, 6} << Rect{0, 0, 0, 7} << Rect{30, 40, 5, 6};
    }

    void unitedSpansBoth()
    {
        QFETCH(Rect, a);
        QFETCH(Rect, b);
        QFETCH(Rect, united);
        // Both orders are compared, so each row also proves that the union does not depend on
        // which side is the empty or the inner one.
        QCOMPARE(a.united(b), united);
        QCOMPARE(b.united(a), united);
    }

    void fitToPixelCount_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("1920x1080") << 1920 << 1080 << true;
        // 2048 * 1024 is 2097152 pixels and must pass unchanged, while the next row's 2099200 must
        // shrink. Together the two rows pin the limit from both sides.
        QTest::newRow("exactly the limit") << 2048 << 1024 << true;
        QTest::newRow("one row over") << 2048 << 1025 << false;
        QTest::newRow("2560x1600") << 2560 << 1600 << false;
        QTest::newRow("3840x2160") << 3840 << 2160 << false;
        QTest::newRow("7680x4320") << 7680 << 4320 << false;
        QTest::newRow("tall 1080x3840") << 1080 << 3840 << false;
        // With only 100 rows, rounding the height by a single pixel shifts the aspect by about one
        // percent, which makes this the hardest case for the aspect check.
        QTest::newRow("very wide 30000x100") << 30000 << 100 << false;
    }

    void fitToPixelCount()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, unchanged);
        // The full qualification is needed because the slot has the same name and would hide the
        // free function.
        const Size fitted = tarvo::capture::fitToPixelCount({width, height});
        QVERIFY(static_cast<long long>(fitted.width) * fitted.height <= kMaxPicturePixels);
        QCOMPARE(fitted == Size({width, height}), unchanged);
        QVERIFY(fitted.width <= width && fitted.height <= height);
        // The aspect within a pixel, and no smaller than it has to be.
        QVERIFY(std::abs(static_cast<long long>(fitted.width) * height - static_cast<long long>(fitted.height) * width)
                <= std::max(width, height));
        // Adding two pixels to each side must break the limit, which catches a result shrunk too
        // far. For 2560x1600, a result of 1831x1144 has 2094664 pixels and passes, since 1833 *
        // 1146 = 2100618 is over.
        if (!unchanged)
            QVERIFY(static_cast<long long>(fitted.width + 2) * (fitted.height + 2) > kMaxPicturePixels);
    }

    void fitToLongerSide_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("wantWidth");
        QTest::addColumn<int>("wantHeight");
        QTest::newRow("1920x1080") << 1920 << 1080 << 800 << 450;
        QTest::newRow("2560x1600") << 2560 << 1600 << 800 << 500;
        QTest::newRow("portrait") << 1080 << 1920 << 450 << 800;
        // The limit only shrinks: a picture whose longer side is already below 800 is not
        // enlarged.
        QTest::newRow("already small") << 640 << 480 << 640 << 480;
        QTest::newRow("exactly 800") << 800 << 600 << 800 << 600;
        // 3 * 800 / 4000 is 0.6, which truncation would turn into a picture without rows; the
        // short side must come out as 1.
        QTest::newRow("thin") << 4000 << 3 << 800 << 1;
    }

    void fitToLongerSide()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, wantWidth);
        QFETCH(int, wantHeight);
        const Size fitted = tarvo::capture::fitToLongerSide({width, height}, 800);
        QCOMPARE(fitted.width, wantWidth);
        QCOMPARE(fitted.height, wantHeight);
    }

    void scalerAveragesAndRefreshesParts()
    {
        // 4x4 source of known values into 2x2: each target pixel is the mean of a 2x2 block.
        std::vector<uint8_t> source(4 * 4 * 4);
        // i counts the pixels row by row, so row y, column x is i = y * 4 + x. Every value stays
        // within a byte: blue ends at 150 and green at 185.
        for (int i = 0; i < 16; ++i) {
            source[i * 4] = uint8_t(i * 10);      // blue
            source[i * 4 + 1] = uint8_t(200 - i); // green
            source[i * 4 + 2] = uint8_t(i % 4 == 0 ? 255 : 0);
        }
        PictureScaler scaler;
        scaler.configure({4, 4}, {2, 2});
        std::vector<uint8_t> target(2 * 2 * 4, 0);
        const ConstImage in{source.data(), 4, 4, 16};
        const Image out{target.data(), 2, 2, 8};
        // The last argument is in target coordinates, not source ones.
        scaler.scale(in, out, {1, 1, 1, 1}); // only the bottom-right pixel
        // A scaled top-left pixel would have blue (0 + 10 + 40 + 50) / 4 = 25, so zero shows that
        // it was left alone.
        QCOMPARE(target[0], uint8_t(0));
        // Bottom-right block: source indices 10, 11, 14, 15.
        QCOMPARE(int(target[12]), (100 + 110 + 140 + 150 + 2) / 4);
        // Byte 12 starts the fourth target pixel. Green sums to 750, a mean of 187.5, and the
        // added 2 rounds it up to 188; plain truncation would give 187.
        QCOMPARE(int(target[13]), (190 + 189 + 186 + 185 + 2) / 4);
        QCOMPARE(int(target[14]), 0);
        scaler.scale(in, out, {0, 0, 2, 2});
        QCOMPARE(int(target[2]), (255 + 0 + 255 + 0 + 2) / 4); // left column is red on every row
        // A change of one source pixel maps onto target pixels that cover it.
        const Rect mapped = scaler.mapToTarget({3, 0, 1, 1});
        // The test asks for overlap, not equality, because the mapped rectangle may be larger than
        // the one target pixel at (1, 0).
        QVERIFY(!mapped.intersected({1, 0, 1, 1}).isEmpty());
    }

    void scaledPictureFollowsTheSource_data()
    {
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<int>("targetWidth");
        QTest::addColumn<int>("targetHeight");
        QTest::newRow("2560x1600 to 1831x1144") << 2560 << 1600 << 1831 << 1144;
        // This shrinks by 2.4 and is averaged, while the other rows shrink by less than two and
        // are sampled, so both ways are covered.
        QTest::newRow("1920x1080 to 800x450") << 1920 << 1080 << 800 << 450;
        QTest::newRow("3840x2160 to 1930x1085") << 3840 << 2160 << 1930 << 1085;
        QTest::newRow("odd 333x77 to 250x60") << 333 << 77 << 250 << 60;
    }

    // A flat colour stays exactly that colour and a horizontal ramp stays a ramp, whichever
    // way the scaler samples.
    void scaledPictureFollowsTheSource()
    {
        QFETCH(int, sourceWidth);
        QFETCH(int, sourceHeight);
        QFETCH(int, targetWidth);
        QFETCH(int, targetHeight);
        std::vector<uint8_t> source(static_cast<size_t>(sourceWidth) * sourceHeight * 4);
        for (int y = 0; y < sourceHeight; ++y) {
            for (int x = 0; x < sourceWidth; ++x) {
                uint8_t *p = source.data() + (static_cast<size_t>(y) * sourceWidth + x) * 4;
                p[0] = 0x5A;                                 // blue flat
                // Runs from exactly 0 in the first column to 255 in the last; the divisor requires
                // a source wider than one pixel.
                p[1] = uint8_t(x * 255 / (sourceWidth - 1)); // green ramp
                p[2] = 0xC3;                                 // red flat
            }
        }
        std::vector<uint8_t> target(static_cast<size_t>(targetWidth) * targetHeight * 4, 0);
        PictureScaler scaler;
        scaler.configure({sourceWidth, sourceHeight}, {targetWidth, targetHeight});
        scaler.scale({source.data(), sourceWidth, sourceHeight, sourceWidth * 4},
                     {target.data(), targetWidth, targetHeight, targetWidth * 4}, {0, 0, targetWidth, targetHeight});
        for (int y = 0; y < targetHeight; ++y) {
            // Starts below any byte value in every row, so the first pixel passes the rising
            // check.
            int previousGreen = -1;
            for (int x = 0; x < targetWidth; ++x) {
                const uint8_t *p = target.data() + (static_cast<size_t>(y) * targetWidth + x) * 4;
                QCOMPARE(p[0], uint8_t(0x5A));
                QCOMPARE(p[2], uint8_t(0xC3));
                QVERIFY(int(p[1]) >= previousGreen);
                // Reads the ramp at the centre of the target pixel: for x = 400 of 800 it is 400.5
                // * 255 / 800, cut to 127. The slack of 3 absorbs the truncation here, in the
                // source ramp and in the scaler.
                const int expected = int((x + 0.5) * 255 / targetWidth);
                QVERIFY2(std::abs(int(p[1]) - expected) <= 3,
                         qPrintable(QString("x %1: %2 vs %3").arg(x).arg(p[1]).arg(expected)));
                previousGreen = p[1];
            }
        }
    }

    void scalerMatchesReference_data()
    {
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<int>("targetWidth");
        QTest::addColumn<int>("targetHeight");
        QTest::addColumn<int>("tolerance");
        // Sampling between two neighbours: weights in 1/256 steps and two roundings down.
        QTest::newRow("sampled 2560x1600 to 1831x1144") << 2560 << 1600 << 1831 << 1144 << 3;
        QTest::newRow("sampled odd 333x77 to 250x60") << 333 << 77 << 250 << 60 << 3;
        QTest::newRow("sampled narrow 7x5 to 5x3") << 7 << 5 << 5 << 3 << 3;
        QTest::newRow("sampled wide 3001x9 to 1999x7") << 3001 << 9 << 1999 << 7 << 3;
        QTest::newRow("sampled 3840x2160 to 1930x1085") << 3840 << 2160 << 1930 << 1085 << 3;
        // At half size and below, an area average, which is exact.
        QTest::newRow("averaged 1920x1080 to 800x450") << 1920 << 1080 << 800 << 450 << 0;
        // Exactly half size is the border between the two ways and must already be an exact
        // average.
        QTest::newRow("averaged 2x 1000x600 to 500x300") << 1000 << 600 << 500 << 300 << 0;
        QTest::newRow("averaged odd 1001x333 to 97x41") << 1001 << 333 << 97 << 41 << 0;
        QTest::newRow("averaged wide spans 600x400 to 13x9") << 600 << 400 << 13 << 9 << 0;
        // Each target pixel covers 1000 x 150 source pixels, so a channel sum can reach 255 *
        // 150000 = 38250000, far beyond 16 bits.
        QTest::newRow("averaged huge spans 3000x300 to 3x2") << 3000 << 300 << 3 << 2 << 0;
    }

    // Random pictures against a plain per-pixel reference: the whole picture, then parts of it
    // with ragged edges, which must give the very pixels the whole picture got.
    void scalerMatchesReference()
    {
        QFETCH(int, sourceWidth);
        QFETCH(int, sourceHeight);
        QFETCH(int, targetWidth);
        QFETCH(int, targetHeight);
        QFETCH(int, tolerance);
        // The seed depends only on the sizes, so a failing row gives the same picture and the same
        // parts on every run.
        QRandomGenerator random(uint(sourceWidth * 7919 + targetWidth));
        // Padded rows, so that stride and width are not mixed up.
        const int sourceStride = sourceWidth * 4 + 12;
        std::vector<uint8_t> source(static_cast<size_t>(sourceStride) * sourceHeight);
        // Fills whole 32-bit words, which works because the stride is a multiple of four. The row
        // padding and the fourth byte of each pixel become random too, so using either as colour
        // would show up as a mismatch.
        random.fillRange(reinterpret_cast<quint32 *>(source.data()), source.size() / 4);
        const int targetStride = targetWidth * 4 + 8;
        std::vector<uint8_t> whole(static_cast<size_t>(targetStride) * targetHeight, 0);
        PictureScaler scaler;
        scaler.configure({sourceWidth, sourceHeight}, {targetWidth, targetHeight});
        const ConstImage in{source.data(), sourceWidth, sourceHeight, sourceStride};
        scaler.scale(in, {whole.data(), targetWidth, targetHeight, targetStride}, {0, 0, targetWidth, targetHeight});
        // The tolerance also selects the reference: zero means area averaging, anything above it
        // means sampling.
        const bool sampled = tolerance > 0;
        int worst = 0;
        for (int y = 0; y < targetHeight; ++y) {
            for (int x = 0; x < targetWidth; ++x) {
                const uint8_t *p = whole.data() + static_cast<size_t>(y) * targetStride + x * 4;
                for (int c = 0; c < 3; ++c) {
                    const double want = sampled ? referenceSample(in, targetWidth, targetHeight, x, y, c)
                                                : referenceAverage(in, targetWidth, targetHeight, x, y, c);
                    // The difference is rounded before it is compared, so a sampled value 3.4 away
                    // counts as 3 and still passes.
                    const int off = int(std::lround(std::abs(p[c] - want)));
                    worst = std::max(worst, off);
                    if (off > tolerance)
                        QFAIL(qPrintable(
                            QString("(%1, %2) channel %3: %4, want %5").arg(x).arg(y).arg(c).arg(p[c]).arg(want)));
                }
                // The fourth byte is random in the source, so it has to be set by the scaler and
                // not copied.
                QCOMPARE(p[3], uint8_t(0xFF));
            }
        }
        // Padding between rows stays untouched.
        QCOMPARE(whole[targetWidth * 4], uint8_t(0));
        for (int i = 0; i < 20; ++i) {
            const int x = random.bounded(targetWidth), y = random.bounded(targetHeight);
            // bounded(n) yields 0 to n - 1, so each side is at least 1 and the part never reaches
            // past the target's edges.
            const Rect part{x, y, 1 + random.bounded(targetWidth - x), 1 + random.bounded(targetHeight - y)};
            std::vector<uint8_t> partial(whole.size(), 0);
            const uint8_t untouched[4] = {};
            scaler.scale(in, {partial.data(), targetWidth, targetHeight, targetStride}, part);
            for (int ty = 0; ty < targetHeight; ++ty) {
                for (int tx = 0; tx < targetWidth; ++tx) {
                    const size_t at = static_cast<size_t>(ty) * targetStride + tx * 4;
                    const bool inside = tx >= part.x && tx < part.right() && ty >= part.y && ty < part.bottom();
                    // All four bytes are compared. Because a scaled pixel has 0xFF as its fourth
                    // byte, even a black one written outside the part differs from the zeros
                    // expected there.
                    if (std::memcmp(partial.data() + at, inside ? whole.data() + at : untouched, 4) != 0)
                        QFAIL(qPrintable(QString("part %1,%2 %3x%4 differs at (%5, %6)")
                                             .arg(part.x)
                                             .arg(part.y)
                                             .arg(part.width)
                                             .arg(part.height)
                                             .arg(tx)
                                             .arg(ty)));
                }
            }
        }
    }

    void mapToTargetCoversEveryAffectedPixel_data()
    {
        QTest::addColumn<int>("sourceWidth");
        QTest::addColumn<int>("targetWidth");
        QTest::newRow("2560 to 1831") << 2560 << 1831;
        QTest::newRow("3840 to 1930") << 3840 << 1930;
        QTest::newRow("1000 to 333") << 1000 << 333;
    }

    void mapToTargetCoversEveryAffectedPixel()
    {
        QFETCH(int, sourceWidth);
        QFETCH(int, targetWidth);
        PictureScaler scaler;
        scaler.configure({sourceWidth, 4}, {targetWidth, 2});
        // Brute force: a target column depends on a source column when changing that source
        // column changes it. Every such target column must lie inside the mapped rectangle.
        std::vector<uint8_t> source(static_cast<size_t>(sourceWidth) * 4 * 4, 0);
        std::vector<uint8_t> before(static_cast<size_t>(targetWidth) * 2 * 4), after(before.size());
        // This is a view of the vector, so the edits made to source in the loop are seen by the
        // next scale call without building it again.
        const ConstImage in{source.data(), sourceWidth, 4, sourceWidth * 4};
        // Probes every 37th column, which makes 70 probes for a width of 2560.
        for (int sx = 0; sx < sourceWidth; sx += 37) {
            scaler.scale(in, {before.data(), targetWidth, 2, targetWidth * 4}, {0, 0, targetWidth, 2});
            for (int y = 0; y < 4; ++y)
                source[(static_cast<size_t>(y) * sourceWidth + sx) * 4] = 255;
            scaler.scale(in, {after.data(), targetWidth, 2, targetWidth * 4}, {0, 0, targetWidth, 2});
            const Rect mapped = scaler.mapToTarget({sx, 0, 1, 4});
            for (int tx = 0; tx < targetWidth; ++tx) {
                // Comparing blue in the first target row is enough, as the whole source column was
                // changed in blue. The check goes one way: a mapped rectangle that is too wide
                // passes, one that misses an affected column fails.
                if (before[tx * 4] != after[tx * 4])
                    QVERIFY2(tx >= mapped.x && tx < mapped.right(),
                             qPrintable(QString("source %1 target %2").arg(sx).arg(tx)));
            }
            // Restores the column to zero, so that the next round again differs from its baseline
            // in a single column.
            for (int y = 0; y < 4; ++y)
                source[(static_cast<size_t>(y) * sourceWidth + sx) * 4] = 0;
        }
    }

    void cursorBlendsPremultiplied_data()
    {
        QTest::addColumn<uint>("argb");
        QTest::addColumn<uint>("background"); // B,G,R bytes as 0xRRGGBB
        QTest::addColumn<uint>("expected");
        QTest::newRow("opaque") << 0xFFFF0000u << 0x0000FFu << 0xFF0000u;
        QTest::newRow("transparent") << 0x00000000u << 0x123456u << 0x123456u;
        // Premultiplied blending adds the cursor's colour to the background times (255 - alpha) /
        // 255. Alpha 0x80 leaves 255 * 127 / 255 = 127, which is 0x7F, and black adds nothing.
        QTest::newRow("half black") << 0x80000000u << 0xFFFFFFu << 0x7F7F7Fu;
        QTest::newRow("half white") << 0x80808080u << 0x000000u << 0x808080u;
        // The colour exceeds its alpha, so the sum is 255 + 127 = 382; it must stop at 255 and not
        // wrap round to 126.
        QTest::newRow("saturates") << 0x80FFFFFFu << 0xFFFFFFu << 0xFFFFFFu;
    }

    void cursorBlendsPremultiplied()
    {
        QFETCH(uint, argb);
        QFETCH(uint, background);
        QFETCH(uint, expected);
        std::vector<uint8_t> pixels(3 * 3 * 4);
        for (size_t i = 0; i < 9; ++i) {
            // The lowest byte of 0xRRGGBB is blue, which comes first in memory.
            pixels[i * 4] = uint8_t(background);
            pixels[i * 4 + 1] = uint8_t(background >> 8);
            pixels[i * 4 + 2] = uint8_t(background >> 16);
        }
        CursorImage cursor;
        cursor.width = 1;
        cursor.height = 1;
        cursor.argb = {argb};
        const Image picture{pixels.data(), 3, 3, 12};
        const Rect touched = drawCursor(picture, cursor, 1, 1);
        QCOMPARE(touched, Rect({1, 1, 1, 1}));
        const uint8_t *p = pixels.data() + (1 * 3 + 1) * 4;
        QCOMPARE((uint(p[2]) << 16) | (uint(p[1]) << 8) | p[0], expected);
        // The corner pixel must keep the background, since the 1x1 cursor covers only the centre.
        QCOMPARE((uint(pixels[2]) << 16) | (uint(pixels[1]) << 8) | pixels[0], background);
    }

    void cursorIsClippedAtTheEdges_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<Rect>("touched");
        QTest::newRow("inside") << 2 << 2 << Rect{2, 2, 4, 4};
        // A 4x4 cursor at (-2, -3) keeps its last two columns and its last row, hence 2x1 at the
        // origin.
        QTest::newRow("top-left outside") << -2 << -3 << Rect{0, 0, 2, 1};
        QTest::newRow("bottom-right outside") << 8 << 9 << Rect{8, 9, 2, 1};
        // With nothing drawn the result is the all-zero rectangle, not an empty one that keeps the
        // cursor's position.
        QTest::newRow("wholly outside") << 20 << 2 << Rect{};
        QTest::newRow("far negative") << -100000 << -100000 << Rect{};
    }

    void cursorIsClippedAtTheEdges()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(Rect, touched);
        // The picture takes 400 bytes; the 64 spare ones catch drawing that runs past the last row
        // while still staying inside the vector.
        std::vector<uint8_t> pixels(10 * 10 * 4 + 64, 0);
        CursorImage cursor;
        cursor.width = 4;
        cursor.height = 4;
        cursor.argb.assign(16, 0xFFFFFFFFu);
        const Rect got = drawCursor({pixels.data(), 10, 10, 40}, cursor, x, y);
        QCOMPARE(got, touched);
        int painted = 0;
        for (size_t i = 0; i < 100; ++i)
            painted += pixels[i * 4] == 255;
        // Ties the returned rectangle to what was really painted. A row running over the right
        // edge would continue at the start of the next one and raise the count.
        QCOMPARE(painted, touched.width * touched.height);
        for (size_t i = 400; i < pixels.size(); ++i)
            QCOMPARE(pixels[i], uint8_t(0));
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPictureOps)
#include "test_picture_ops.moc"
