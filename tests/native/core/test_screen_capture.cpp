// The X11 screen capture itself on a private Xvfb: reads straight into the pictures it lends,
// into other memory and into its mirror all give the screen.
// Qt first: the X headers define macros (None, Bool, Status) that Qt's own headers use.
#include <QtTest>

#include "ScreenCapture.h"
#include "XTestScreen.h"

#include <cstring>

using namespace tarvo;

namespace {

// Whether the picture (B, G, R, X rows of the screen's width) shows what the screen does.
bool showsScreen(const capture::ConstImage &picture, const ScreenShot &shot)
{
    if (picture.width != shot.width || picture.height != shot.height)
        return false;
    for (int y = 0; y < shot.height; ++y) {
        const uint8_t *row = picture.pixels + size_t(y) * size_t(picture.stride);
        for (int x = 0; x < shot.width; ++x)
            if (std::memcmp(row + size_t(x) * 4, shot.pixel(x, y), 3) != 0)
                return false;
    }
    return true;
}

} // namespace

class TestScreenCapture : public QObject
{
    Q_OBJECT

private:
    XTestScreen m_screen;

    // Waits until the capture has heard of the last drawing.
    bool changeReported(capture::ScreenCapture &capture)
    {
        m_screen.sync();
        return QTest::qWaitFor([&capture] { return capture.msUntilChange(false) == 0; }, 5000);
    }

private slots:
    void initTestCase() { QVERIFY(m_screen.isOpen()); }

    void readsGiveTheScreen_data()
    {
        QTest::addColumn<bool>("intoShared");
        QTest::newRow("into a lent picture") << true;
        QTest::newRow("into memory of its own") << false;
    }

    // A whole screen, then whole rows (read in place), then a patch and a change of two
    // patches far apart, each read over what the picture held of the screen before.
    void readsGiveTheScreen()
    {
        QFETCH(bool, intoShared);
        auto capture = capture::ScreenCapture::open(0);
        QVERIFY(capture);
        QVERIFY(capture->startTracking());
        const capture::Size size = capture->screenSize();
        const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
        capture::ScreenCapture::SharedPicture lent = capture->sharedPicture();
        // Xvfb shares memory with its clients: the picture must be there.
        QVERIFY(lent.pixels != nullptr);
        QCOMPARE(lent.bytes, bytes);
        std::vector<uint8_t> own(bytes);
        const capture::Image picture{intoShared ? lent.pixels : own.data(), size.width, size.height, size.width * 4};

        m_screen.fill(0, 0, size.width, size.height, 0x3366aa);
        m_screen.drawPhoto(100, 100, 300, 200, 3);
        QVERIFY(changeReported(*capture));
        std::vector<capture::Rect> changed;
        QVERIFY(capture->findChanges(true, changed));
        QCOMPARE(changed.size(), size_t(1));
        QVERIFY(capture->readInto(changed, picture));
        QVERIFY2(showsScreen(picture, m_screen.grabRoot()), "whole screen");

        struct Step
        {
            const char *name;
            std::vector<capture::Rect> fills;
        };
        const std::vector<Step> steps{
            {"whole rows", {{0, 300, size.width, 40}}},
            {"a patch", {{333, 222, 50, 30}}},
            {"two patches far apart", {{10, 10, 20, 20}, {size.width - 40, size.height - 30, 30, 20}}},
        };
        uint32_t colour = 0x20f040;
        for (const Step &step : steps) {
            for (const capture::Rect &fill : step.fills)
                m_screen.fill(fill.x, fill.y, fill.width, fill.height, colour += 0x102030);
            QVERIFY(changeReported(*capture));
            changed.clear();
            QVERIFY(capture->findChanges(false, changed));
            QVERIFY2(!changed.empty(), step.name);
            QVERIFY(capture->readInto(changed, picture));
            QVERIFY2(showsScreen(picture, m_screen.grabRoot()), step.name);
        }
        // Nothing changed since: nothing to read, and not a request for it.
        changed.clear();
        QVERIFY(capture->findChanges(false, changed));
        QVERIFY(changed.empty());
    }

    // The mirror, read through update(), keeps up as before.
    void mirrorKeepsUp()
    {
        auto capture = capture::ScreenCapture::open(0);
        QVERIFY(capture);
        QVERIFY(capture->startTracking());
        std::vector<capture::Rect> changed;
        QVERIFY(capture->update(true, changed));
        m_screen.fill(50, 60, 70, 80, 0xff8000);
        QVERIFY(changeReported(*capture));
        changed.clear();
        QVERIFY(capture->update(false, changed));
        QVERIFY(!changed.empty());
        QVERIFY(showsScreen(capture->mirror(), m_screen.grabRoot()));
    }

    // A lent picture is the keeper's: it stays readable and writable after the capture is
    // gone, and one not held any more is given up.
    void lentPictureOutlivesTheCapture()
    {
        auto capture = capture::ScreenCapture::open(0);
        QVERIFY(capture);
        capture::ScreenCapture::SharedPicture lent = capture->sharedPicture();
        QVERIFY(lent.pixels != nullptr);
        for (int i = 0; i < 4; ++i)
            QVERIFY(capture->sharedPicture().pixels != nullptr); // let go of at once
        capture.reset();
        std::memset(lent.pixels, 0x5a, lent.bytes);
        QCOMPARE(lent.pixels[lent.bytes - 1], uint8_t(0x5a));
    }
};

QTEST_GUILESS_MAIN(TestScreenCapture)
#include "test_screen_capture.moc"
