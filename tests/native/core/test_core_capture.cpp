// Capture through the real core library on a private Xvfb: what the viewer decodes must be
// what the screen shows.
// Qt first: the X headers define macros (None, Bool, Status) that Qt's own headers use.
#include <QtTest>

#include "CoreCalls.h"
#include "XTestScreen.h"

#include <turbojpeg.h>

namespace {

// Checks that a stream of captured frames, once decoded, shows the same pixels as the X screen it
// was taken from. A test paints the screen, starts a stream through startStream, takes frames and
// compares the decoded picture with known colours or a fresh grab of the root window. A stream
// opens with a keyframe and goes on with deltas, so its frames must be decoded in order without a
// gap. The screen and the core are shared by all tests, so each one paints before it captures. The
// JPEG preview is tested beside this and needs no stream.
constexpr uint32_t kBlue = 0x3366AA;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00C000;
constexpr uint32_t kYellow = 0xF0E020;

// Compares the three 8-bit channels one by one, with an inclusive tolerance for each. With 12,
// 0xFF0000 and 0xF50800 are near (10, 8 and 0 apart), while a single channel 13 apart is enough to
// fail.
bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16}) {
        int ca = (a >> shift) & 0xFF;
        int cb = (b >> shift) & 0xFF;
        if (std::abs(ca - cb) > tolerance)
            return false;
    }
    return true;
}

} // namespace

class TestCoreCapture : public QObject
{
    Q_OBJECT

private:
    XTestScreen m_screen;
    // The photographic part of the test picture, kept away from tile edges of the rest.
    const int m_photoX = 1024, m_photoY = 512, m_photoW = 512, m_photoH = 384;

    // Decides which tests can compare pixel by pixel, as frames are scaled down above this limit.
    // 1920x1080 gives 2,073,600 and is ordinary; 2560x1440 gives 3,686,400 and is large.
    bool isLargeScreen() const { return static_cast<long long>(m_screen.width()) * m_screen.height() > 2097152; }

    void drawTestPicture()
    {
        m_screen.fill(0, 0, m_screen.width(), m_screen.height(), kBlue);
        m_screen.drawFineDetail(64, 64, 640, 320);
        m_screen.fill(64, 448, 256, 128, kRed);
        m_screen.fill(384, 448, 256, 128, kGreen);
        m_screen.fill(1600, 100, 200, 700, 0xFFFFFF);
        m_screen.drawPhoto(m_photoX, m_photoY, m_photoW, m_photoH, 7);
        m_screen.sync();
    }

    // Every pixel outside the photographic area (and a margin around it) exactly as on screen.
    void verifyMatchesScreen(const Picture &picture)
    {
        const ScreenShot shot = m_screen.grabRoot();
        QCOMPARE(picture.width, shot.width);
        QCOMPARE(picture.height, shot.height);
        const int margin = 64;
        const int top = m_photoY - margin, bottom = m_photoY + m_photoH + margin;
        const int left = m_photoX - margin, right = m_photoX + m_photoW + margin;
        // Four bands surround the excluded rectangle without overlapping: the full width above y
        // 448 and from y 960 down, and between them the columns left of x 960 and from x 1600 on.
        // A screen narrower than 1600 or lower than 960 would give negative sizes.
        int differences = countDifferences(shot, picture.rgba, 0, 0, shot.width, top)
            + countDifferences(shot, picture.rgba, 0, bottom, shot.width, shot.height - bottom)
            + countDifferences(shot, picture.rgba, 0, top, left, bottom - top)
            + countDifferences(shot, picture.rgba, right, top, shot.width - right, bottom - top);
        QCOMPARE(differences, 0);
        // The photograph may be coded with loss, so it is held to a signal-to-noise ratio instead
        // of equality. The 64 pixel margin around it is covered by neither check.
        QVERIFY2(psnr(shot, picture.rgba, m_photoX, m_photoY, m_photoW, m_photoH) >= 32.0,
                 "photographic area below 32 dB");
    }

    std::vector<uint8_t> startStream(int flags)
    {
        // Tests leave their capture running, so the old one is ended first and the new stream
        // begins with a keyframe. An empty vector means that the start failed.
        tarvo_capture_stop();
        if (tarvo_capture_start(0, flags, 0) != 0)
            return {};
        return nextFrame();
    }

private slots:
    void initTestCase()
    {
        // A failure in here makes QtTest skip the test functions, so none of them runs without a
        // screen or an initialised core.
        QVERIFY(m_screen.isOpen());
        QCOMPARE(tarvo_init(kCoreConfig), 0);
    }

    void cleanupTestCase()
    {
        tarvo_capture_stop();
        tarvo_shutdown();
    }

    void keyframeShowsTheScreen()
    {
        if (isLargeScreen())
            QSKIP("runs on the ordinary screen");
        drawTestPicture();
        // grabRoot returns the screen without the pointer, so a pointer drawn into the frame would
        // count as differences.
        const auto keyframe = startStream(TARVO_CAPTURE_HIDE_POINTER);
        QVERIFY(!keyframe.empty());
        verifyMatchesScreen(decode(keyframe));
    }

    // Each level codes the photograph better than the one below; the highest sends every pixel
    // exactly. A change of level is sent as a keyframe of its own.
    void qualityLevelsCodeThePicture()
    {
        if (isLargeScreen())
            QSKIP("runs on the ordinary screen");
        drawTestPicture();
        QCOMPARE(tarvo_set_quality(0), -1);
        QCOMPARE(tarvo_set_quality(5), -1);
        // The stream's own first keyframe is taken out of the way here. The screen then stays
        // still, so each frame in the loop is owed to the change of level alone.
        QVERIFY(!startStream(TARVO_CAPTURE_HIDE_POINTER).empty());
        double previous = 0;
        for (int level = 1; level <= 4; ++level) {
            QCOMPARE(tarvo_set_quality(level), 0);
            const Picture picture = decode(nextFrame());
            QVERIFY2(!picture.rgba.empty(), qPrintable(QStringLiteral("level %1 sent no keyframe").arg(level)));
            const ScreenShot shot = m_screen.grabRoot();
            // Level 4 must reproduce the screen exactly, which leaves no error to form a ratio
            // from; 1000 stands in so that the rising comparison still works.
            const double photo = level < 4 ? psnr(shot, picture.rgba, m_photoX, m_photoY, m_photoW, m_photoH) : 1000;
            QVERIFY2(photo > previous, qPrintable(QStringLiteral("level %1: %2 dB").arg(level).arg(photo)));
            previous = photo;
            if (level == 4)
                QCOMPARE(countDifferences(shot, picture.rgba, 0, 0, shot.width, shot.height), 0);
        }
        QCOMPARE(tarvo_set_quality(2), 0);
    }

    void unchangedScreenGivesNoFrame_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("pointer drawn") << 0;
        QTest::newRow("pointer hidden") << int(TARVO_CAPTURE_HIDE_POINTER);
    }

    void unchangedScreenGivesNoFrame()
    {
        QFETCH(int, flags);
        drawTestPicture();
        // Moved before the stream starts, because a pointer move is itself a change that yields a
        // frame when the pointer is drawn.
        m_screen.warpPointer(500, 500);
        QVERIFY(!decode(startStream(flags)).rgba.empty());
        std::vector<uint8_t> buffer(kFrameCapacity);
        for (int i = 0; i < 5; ++i) {
            QTest::qWait(20);
            // The core is called directly so that its result can be checked: 0 means no frame, and
            // it must hold for five calls, 20 ms apart.
            QCOMPARE(tarvo_capture_frame(buffer.data(), kFrameCapacity), 0);
        }
    }

    void smallChangeGivesSmallDelta()
    {
        if (isLargeScreen())
            QSKIP("runs on the ordinary screen");
        drawTestPicture();
        const auto keyframe = startStream(TARVO_CAPTURE_HIDE_POINTER);
        QVERIFY(!decode(keyframe).rgba.empty());
        m_screen.fill(300, 700, 40, 30, kYellow);
        m_screen.sync();
        const auto delta = nextFrame();
        QVERIFY(!delta.empty());
        // The delta must stay under a twentieth of the keyframe: beside a keyframe of 200,000
        // bytes it has to be smaller than 10,000.
        QVERIFY2(delta.size() * 20 < keyframe.size(),
                 qPrintable(QString("delta %1 bytes, keyframe %2").arg(delta.size()).arg(keyframe.size())));
        const Picture picture = decode(delta);
        QVERIFY(!picture.rgba.empty());
        QCOMPARE(picture.rgb(310, 710), kYellow);
        verifyMatchesScreen(picture);
    }

    void keyframeOnRequestRepairsTheStream()
    {
        if (isLargeScreen())
            QSKIP("runs on the ordinary screen");
        drawTestPicture();
        QVERIFY(!decode(startStream(TARVO_CAPTURE_HIDE_POINTER)).rgba.empty());
        m_screen.fill(100, 700, 20, 20, kRed);
        m_screen.sync();
        QVERIFY(!nextFrame().empty()); // lost on the way: never decoded
        m_screen.fill(150, 700, 20, 20, kGreen);
        m_screen.sync();
        const auto orphan = nextFrame();
        QVERIFY(!orphan.empty());
        QVERIFY2(decode(orphan).rgba.empty(), "a delta after a gap must be dropped");

        QCOMPARE(tarvo_request_keyframe(), 0);
        const auto keyframe = nextFrame(); // nothing changed on screen, yet a frame comes
        QVERIFY(!keyframe.empty());
        const Picture picture = decode(keyframe);
        QVERIFY(!picture.rgba.empty());
        const ScreenShot shot = m_screen.grabRoot();
        // Rows 600 to 799 and columns 0 to 899 hold both squares, the one from the lost frame and
        // the one from the dropped delta, and stay clear of the photograph, which need not be
        // exact.
        QCOMPARE(countDifferences(shot, picture.rgba, 0, 600, 900, 200), 0);

        std::vector<uint8_t> buffer(kFrameCapacity);
        // The request is used up by one keyframe; with the screen still, the next call gives
        // nothing.
        QCOMPARE(tarvo_capture_frame(buffer.data(), kFrameCapacity), 0);
    }

    // On a scaled picture the pointer sits where its hot spot lands, at its own size.
    void pointerIsDrawnWhereItIs()
    {
        m_screen.fill(0, 0, m_screen.width(), m_screen.height(), kBlue);
        m_screen.setSquareCursor(16, kRed);
        m_screen.warpPointer(700, 700);
        const Picture first = decode(startStream(0));
        QVERIFY(!first.rgba.empty());
        // Maps a screen position to the picture, rounding down. On an ordinary screen nothing
        // changes; with a screen twice as wide as the picture, x 700 becomes 350.
        auto toPicture = [&](int screenX, int screenY) {
            return std::pair<int, int>{int(1LL * screenX * first.width / m_screen.width()),
                                       int(1LL * screenY * first.height / m_screen.height())};
        };
        const auto [x1, y1] = toPicture(700, 700);
        // The offsets are picture pixels and are not scaled, because the 16 pixel pointer keeps
        // its size. It covers offsets 0 to 15 from its hot spot: 5 and 14 are red, 20 and -3 are
        // background. A pointer shrunk to half would already fail at 14.
        QCOMPARE(first.rgb(x1 + 5, y1 + 5), kRed);
        QCOMPARE(first.rgb(x1 + 14, y1 + 14), kRed);
        QCOMPARE(first.rgb(x1 + 20, y1 + 20), kBlue);
        QCOMPARE(first.rgb(x1 - 3, y1 - 3), kBlue);

        m_screen.warpPointer(900, 800);
        const Picture moved = decode(nextFrame()); // the pointer alone moved: still a frame
        QVERIFY(!moved.rgba.empty());
        const auto [x2, y2] = toPicture(900, 800);
        QCOMPARE(moved.rgb(x1 + 5, y1 + 5), kBlue);
        QCOMPARE(moved.rgb(x2 + 5, y2 + 5), kRed);
        // The screen itself never had the pointer in it.
        QCOMPARE(m_screen.grabRoot().pixel(905, 805)[2], uint8_t(0x33));
    }

    void largeScreenIsScaledDown()
    {
        if (!isLargeScreen())
            QSKIP("needs a screen above 2,097,152 pixels (TARVO_XVFB_SCREEN)");
        const int w = m_screen.width(), h = m_screen.height();
        m_screen.fill(0, 0, w / 2, h, kRed);
        m_screen.fill(w / 2, 0, w - w / 2, h, kGreen);
        m_screen.sync();
        const Picture picture = decode(startStream(TARVO_CAPTURE_HIDE_POINTER));
        QVERIFY(!picture.rgba.empty());
        QVERIFY(static_cast<long long>(picture.width) * picture.height <= 2097152);
        QVERIFY(picture.width < w && picture.height < h);
        // Aspect kept to within a pixel, and not shrunk further than needed.
        QVERIFY(std::abs(static_cast<long long>(picture.width) * h - static_cast<long long>(picture.height) * w) <= w);
        // Two more pixels on each side must break the limit, which catches needless shrinking. For
        // a 2560x1440 screen, 1930x1086 passes: its 2,095,980 pixels fit, while 1932x1088 makes
        // 2,102,016.
        QVERIFY(static_cast<long long>(picture.width + 2) * (picture.height + 2) > 2097152);
        QCOMPARE(picture.rgb(picture.width / 4, picture.height / 2), kRed);
        QCOMPARE(picture.rgb(picture.width * 3 / 4, picture.height / 2), kGreen);

        m_screen.fill(0, 0, w / 2, h / 2, kYellow);
        m_screen.sync();
        const Picture changed = decode(nextFrame());
        QVERIFY(!changed.rgba.empty());
        QCOMPARE(changed.width, picture.width);
        QCOMPARE(changed.rgb(picture.width / 4, picture.height / 4), kYellow);
        QCOMPARE(changed.rgb(picture.width / 4, picture.height * 3 / 4), kRed);
    }

    void jpegPreviewOfTheWholeScreen()
    {
        tarvo_capture_stop(); // the preview does not need capture
        drawTestPicture();
        std::vector<uint8_t> buffer(kDecodeCapacity);
        const int length = tarvo_capture_jpeg(buffer.data(), kDecodeCapacity, 55);
        QVERIFY(length > 0);

        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        QCOMPARE(tjDecompressHeader3(decoder, buffer.data(), length, &width, &height, &subsampling, &colorspace), 0);
        // The longer side is reduced to 800, and a smaller screen is not enlarged: 1920x1080 gives
        // a preview of 800x450.
        QCOMPARE(std::max(width, height), std::min(800, std::max(m_screen.width(), m_screen.height())));
        QVERIFY(std::abs(width * m_screen.height() - height * m_screen.width()) <= m_screen.width());
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        QCOMPARE(tjDecompress2(decoder, buffer.data(), length, rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
        tjDestroy(decoder);
        // Takes a screen position and returns the preview's pixel packed as 0xRRGGBB, like the
        // constants. On 1920x1080, (192, 512) reads column 80 of row 213.
        auto at = [&](int sx, int sy) {
            const uint8_t *p = rgb.data()
                + (static_cast<size_t>(sy * height / m_screen.height()) * width + sx * width / m_screen.width()) * 3;
            return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        };
        QVERIFY(near(at(192, 512), kRed, 12));
        QVERIFY(near(at(512, 512), kGreen, 12));
        QVERIFY(near(at(1700, 450), 0xFFFFFF, 12));
        QVERIFY(near(at(900, 950), kBlue, 12));
    }

    void jpegQualityAndCapacity_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("fits");
        QTest::newRow("ample") << kDecodeCapacity << 55 << true;
        QTest::newRow("quality clamped high") << kDecodeCapacity << 1000 << true;
        QTest::newRow("quality clamped low") << kDecodeCapacity << -5 << true;
        QTest::newRow("too small") << 100 << 55 << false;
        QTest::newRow("zero") << 0 << 55 << false;
        QTest::newRow("negative") << -1 << 55 << false;
    }

    void jpegQualityAndCapacity()
    {
        QFETCH(int, cap);
        QFETCH(int, quality);
        QFETCH(bool, fits);
        drawTestPicture();
        // Behind the stated capacity lie 64 guard bytes that must survive. Capacity 100 allocates
        // 164 bytes; -1 is taken as 0, so the whole buffer is guard.
        std::vector<uint8_t> buffer(std::max(cap, 0) + 64, 0xAB);
        const int length = tarvo_capture_jpeg(buffer.data(), cap, quality);
        QCOMPARE(length > 0, fits);
        if (fits) {
            QVERIFY(length <= cap);
            QCOMPARE(buffer[0], uint8_t(0xFF));
            QCOMPARE(buffer[1], uint8_t(0xD8));
        }
        for (size_t i = std::max(cap, 0); i < buffer.size(); ++i)
            QCOMPARE(buffer[i], uint8_t(0xAB));
    }

    void higherJpegQualityKeepsMore()
    {
        drawTestPicture();
        std::vector<uint8_t> buffer(kDecodeCapacity);
        const int low = tarvo_capture_jpeg(buffer.data(), kDecodeCapacity, 20);
        const int high = tarvo_capture_jpeg(buffer.data(), kDecodeCapacity, 95);
        QVERIFY(low > 0);
        QVERIFY(high > low);
    }

    void changeSurvivesAFrameThatDidNotFit()
    {
        drawTestPicture();
        QVERIFY(!decode(startStream(TARVO_CAPTURE_HIDE_POINTER)).rgba.empty());
        m_screen.fill(200, 900, 300, 100, kYellow);
        m_screen.sync();
        std::vector<uint8_t> tiny(16 + 256, 0xEE);
        // Only 16 of the 272 bytes are offered, too few for the frame. Any result below 1 will do,
        // but nothing may be written past them.
        QVERIFY(tarvo_capture_frame(tiny.data(), 16) < 1);
        for (size_t i = 16; i < tiny.size(); ++i)
            QCOMPARE(tiny[i], uint8_t(0xEE));
        // The change was read from the screen once; the viewer must still get it.
        const Picture picture = decode(nextFrame());
        QVERIFY(!picture.rgba.empty());
        QCOMPARE(picture.rgb(210 * picture.width / m_screen.width(), 910 * picture.height / m_screen.height()),
                 kYellow);
    }

    void frameNeverExceedsCapacity()
    {
        if (isLargeScreen())
            QSKIP("runs on the ordinary screen");
        drawTestPicture();
        tarvo_capture_stop();
        // startStream would fetch the keyframe into an ample buffer; started by hand, the stream
        // has to offer its very first frame to one of 64 bytes.
        QCOMPARE(tarvo_capture_start(0, TARVO_CAPTURE_HIDE_POINTER, 0), 0);
        std::vector<uint8_t> small(64 + 4096, 0xCD);
        QVERIFY(tarvo_capture_frame(small.data(), 64) < 1);
        for (size_t i = 64; i < small.size(); ++i)
            QCOMPARE(small[i], uint8_t(0xCD));
        // The keyframe that did not fit is still owed.
        const Picture picture = decode(nextFrame());
        QVERIFY(!picture.rgba.empty());
        QCOMPARE(picture.rgb(100, 460), kRed);
    }
};

// This main creates a QCoreApplication, so Qt itself opens no display. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestCoreCapture)
#include "test_core_capture.moc"
