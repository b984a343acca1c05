// The optional tarvo_capture_due export on a private Xvfb: it tells a host when a frame is worth
// capturing and gives it a descriptor that wakes it on the next change, so that a quiet screen
// costs no polling and a change is captured at once, never above the frame rate.
// Qt first: the X headers define macros (None, Bool, Status) that Qt's own headers use.
#include <QtTest>

#include "CoreCalls.h"
#include "XTestScreen.h"

#include <X11/extensions/XTest.h>

#include <poll.h>

namespace {

constexpr uint32_t kGrey = 0x808080;
constexpr uint32_t kOrange = 0xFF8000;
constexpr uint32_t kRed = 0xFF0000;

// True when the descriptor becomes readable within the time.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

// Waits on the descriptor and asks again until the core says a frame is due (or time runs out):
// what a host's loop does, minus the frame rate timer.
int waitUntilDue(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int32_t fd = -1;
        const int32_t due = tarvo_capture_due(&fd);
        if (due >= 0)
            return due;
        if (fd < 0)
            return -2;
        waitReadable(fd, 100);
    }
    return -1;
}

} // namespace

class TestCorePromptCapture : public QObject
{
    Q_OBJECT

private:
    XTestScreen m_screen;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(kFrameCapacity);

    // A running stream whose keyframe has been taken.
    void startStream(int flags, int fps)
    {
        tarvo_capture_stop();
        QCOMPARE(tarvo_capture_start(0, flags, fps), 0);
        QVERIFY(!decode(nextFrame()).rgba.empty());
    }

    int32_t captureNow() { return tarvo_capture_frame(m_buffer.data(), kFrameCapacity); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_screen.isOpen());
        QCOMPARE(tarvo_init(kCoreConfig), 0);
    }

    void cleanupTestCase()
    {
        tarvo_capture_stop();
        tarvo_shutdown();
    }

    void withoutCaptureNothingIsDue()
    {
        tarvo_capture_stop();
        int32_t fd = 123;
        QCOMPARE(tarvo_capture_due(&fd), -1);
        QCOMPARE(fd, -1);
        QCOMPARE(tarvo_capture_due(nullptr), -1);
    }

    void keyframeIsDueAtOnce()
    {
        tarvo_capture_stop();
        QCOMPARE(tarvo_capture_start(0, TARVO_CAPTURE_HIDE_POINTER, 30), 0);
        int32_t fd = -1;
        QCOMPARE(tarvo_capture_due(&fd), 0);
        QVERIFY(fd >= 0);
        QVERIFY(captureNow() > 0);
    }

    // A quiet screen: nothing due and nothing to wake for; a drawing wakes the descriptor, the
    // frame is due at once (the previous one was long ago) and shows the drawing.
    void changeWakesTheDescriptor_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("pointer hidden") << int(TARVO_CAPTURE_HIDE_POINTER);
        QTest::newRow("pointer drawn") << 0;
    }

    void changeWakesTheDescriptor()
    {
        QFETCH(int, flags);
        m_screen.fill(0, 0, m_screen.width(), m_screen.height(), kGrey);
        m_screen.sync();
        startStream(flags, 30);
        // Whatever the start left behind (the pointer's first look) is taken first.
        while (waitUntilDue(200) >= 0 && captureNow() > 0) { }
        int32_t fd = -1;
        const int32_t quiet = tarvo_capture_due(&fd);
        QVERIFY(fd >= 0);
        if (flags & TARVO_CAPTURE_HIDE_POINTER) {
            QCOMPARE(quiet, -1);
            QVERIFY(!waitReadable(fd, 150));
        } else {
            // The pointer is looked at now and then, at most every 100 ms.
            QVERIFY2(quiet == -1 || (quiet > 0 && quiet <= 100), qPrintable(QString::number(quiet)));
        }
        QCOMPARE(captureNow(), 0);

        m_screen.fill(200, 150, 30, 20, kOrange);
        m_screen.sync();
        QVERIFY(waitReadable(fd, 5000));
        QCOMPARE(tarvo_capture_due(&fd), 0);
        const int32_t length = captureNow();
        QVERIFY(length > 0);
        m_buffer.resize(size_t(length));
        const Picture picture = decode(m_buffer);
        m_buffer.resize(kFrameCapacity);
        QVERIFY(!picture.rgba.empty());
        QCOMPARE(picture.rgb(210, 160), kOrange);
    }

    // Right after a frame the next change waits for its slot; the wait is what the rate allows.
    void changeSoonAfterAFrameWaitsForTheRate()
    {
        m_screen.fill(0, 0, m_screen.width(), m_screen.height(), kGrey);
        m_screen.sync();
        startStream(TARVO_CAPTURE_HIDE_POINTER, 10); // 100 ms apart, 25 ms early forgiven
        m_screen.fill(10, 10, 20, 20, kOrange);
        m_screen.sync();
        const int first = waitUntilDue(5000);
        QVERIFY(first >= 0);
        QTest::qWait(first);
        const auto delivered = std::chrono::steady_clock::now();
        QVERIFY(captureNow() > 0);
        m_screen.fill(40, 10, 20, 20, kRed);
        m_screen.sync();
        const int due = waitUntilDue(5000);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                   - delivered);
        // At most one interval (the frame before may have been served early, into its own slot).
        if (elapsed.count() < 50) // on a loaded machine the slot may have come already
            QVERIFY2(due > 0 && due <= 100, qPrintable(QString::number(due)));
        QVERIFY(due <= 100);
        // Calling early gets nothing; calling when told gets the frame.
        if (due > 5)
            QCOMPARE(captureNow(), 0);
        QTest::qWait(due + 1);
        QVERIFY(captureNow() > 0);
    }

    // The pointer moved by an input device (here XTest, as the viewer's input is) wakes the
    // descriptor too, and the frame shows the pointer where it went.
    void pointerMotionWakesTheDescriptor()
    {
        m_screen.fill(0, 0, m_screen.width(), m_screen.height(), kGrey);
        m_screen.setSquareCursor(16, kRed);
        XTestFakeMotionEvent(m_screen.display(), -1, 300, 300, CurrentTime);
        m_screen.sync();
        startStream(0, 30);
        while (waitUntilDue(200) >= 0 && captureNow() > 0) { }
        int32_t fd = -1;
        tarvo_capture_due(&fd);
        QVERIFY(fd >= 0);
        XTestFakeMotionEvent(m_screen.display(), -1, 500, 400, CurrentTime);
        m_screen.sync();
        QVERIFY(waitReadable(fd, 5000));
        QCOMPARE(tarvo_capture_due(&fd), 0);
        const auto frame = nextFrame();
        QVERIFY(!frame.empty());
        const Picture picture = decode(frame);
        QVERIFY(!picture.rgba.empty());
        if (picture.width == m_screen.width())
            QCOMPARE(picture.rgb(505, 405), kRed);
    }
};

QTEST_GUILESS_MAIN(TestCorePromptCapture)
#include "test_core_prompt_capture.moc"
