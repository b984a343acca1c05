// The capture pipeline's frame rate limit, on a scripted clock: a screen that changes on every
// call and whose capture takes as long as the script says, so that slow calls, early timers and
// fast pollers can be replayed exactly.
#include <QtTest>

#include "CapturePipeline.h"

#include <chrono>
#include <cstring>

using namespace tarvo;
using Clock = core::FramePacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// A screen that shows something new on every update and spends `work` of the scripted clock
// doing it (standing in for a capture and encode that take most of the frame interval).
class ScriptedScreen final : public capture::ScreenCapture
{
public:
    ScriptedScreen(Clock::time_point *clock, Clock::duration work)
        : m_clock(clock)
        , m_work(work)
    {
        m_pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    }

    capture::Size screenSize() const override { return {kWidth, kHeight}; }
    bool startTracking() override { return true; }
    void stopTracking() override { }

    bool update(bool full, std::vector<capture::Rect> &changed) override
    {
        *m_clock += m_work;
        if (!m_changing && !full)
            return true;
        ++m_updates;
        // A different colour in one corner each time: a real change the encoder must send.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                std::memcpy(&m_pixels[(size_t(y) * kWidth + size_t(x)) * 4], &m_updates, 4);
        changed.push_back(full ? capture::Rect{0, 0, kWidth, kHeight} : capture::Rect{0, 0, 16, 16});
        return true;
    }

    capture::ConstImage mirror() const override { return {m_pixels.data(), kWidth, kHeight, kWidth * 4}; }
    bool cursor(capture::CursorImage &) override { return false; }
    bool snapshot(capture::ConstImage &out) override
    {
        out = mirror();
        return true;
    }

    void setChanging(bool changing) { m_changing = changing; }

private:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;
    Clock::time_point *m_clock;
    Clock::duration m_work;
    std::vector<uint8_t> m_pixels;
    uint32_t m_updates = 0;
    bool m_changing = true;
};

struct Stream
{
    Clock::time_point clock{};
    ScriptedScreen *screen = nullptr;
    std::unique_ptr<core::CapturePipeline> pipeline;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);

    Stream(int fps, Clock::duration work)
    {
        auto source = std::make_unique<ScriptedScreen>(&clock, work);
        screen = source.get();
        core::CapturePipeline::Options options;
        options.drawPointer = false;
        options.maxFps = fps;
        options.clock = [this] { return clock; };
        pipeline = std::make_unique<core::CapturePipeline>(std::move(source), 7, options);
    }

    bool frameAt(Clock::time_point when)
    {
        clock = std::max(clock, when);
        return pipeline->nextFrame(buffer.data(), int(buffer.size())) > 0;
    }
};

} // namespace

class TestFramePacing : public QObject
{
    Q_OBJECT

private slots:
    // A caller at the frame interval gets every frame, whether a call is quick or takes most of
    // the interval, and whether its timer fires on time or a little early or late.
    void callerAtTheFrameIntervalGetsEveryFrame_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("workUs");
        QTest::addColumn<int>("jitterUs");
        QTest::newRow("30 fps, quick calls") << 30 << 500 << 0;
        QTest::newRow("30 fps, calls of 25 ms") << 30 << 25000 << 0;
        QTest::newRow("30 fps, calls of 32 ms") << 30 << 32000 << 0;
        QTest::newRow("30 fps, calls of 25 ms, timer 4 ms early or late") << 30 << 25000 << 4000;
        QTest::newRow("60 fps, calls of 14 ms, timer 2 ms early or late") << 60 << 14000 << 2000;
    }

    void callerAtTheFrameIntervalGetsEveryFrame()
    {
        QFETCH(int, fps);
        QFETCH(int, workUs);
        QFETCH(int, jitterUs);
        Stream stream(fps, microseconds(workUs));
        const Clock::duration interval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
        const Clock::time_point start = stream.clock;
        QVERIFY(stream.frameAt(start)); // the keyframe
        int delivered = 0;
        const int calls = 5 * fps;
        for (int i = 1; i <= calls; ++i) {
            const int sign = (i % 2) ? -1 : 1;
            delivered += stream.frameAt(start + i * interval + sign * microseconds(jitterUs)) ? 1 : 0;
        }
        QCOMPARE(delivered, calls);
    }

    // A caller that polls far more often than the frame rate still gets no more than it.
    void fastPollerStaysAtTheFrameRate_data()
    {
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("pollUs");
        QTest::newRow("30 fps, polled every millisecond") << 30 << 1000;
        QTest::newRow("30 fps, polled every 26 ms") << 30 << 26000;
        QTest::newRow("10 fps, polled every 2 ms") << 10 << 2000;
    }

    void fastPollerStaysAtTheFrameRate()
    {
        QFETCH(int, fps);
        QFETCH(int, pollUs);
        Stream stream(fps, microseconds(100));
        const Clock::time_point start = stream.clock;
        const int seconds = 4;
        int delivered = 0;
        for (Clock::time_point t = start; t < start + std::chrono::seconds(seconds); t += microseconds(pollUs))
            delivered += stream.frameAt(t) ? 1 : 0;
        QVERIFY2(delivered <= fps * seconds + 1, qPrintable(QString::number(delivered)));
        // And it is not starved either: one poll at most late per frame.
        const double pollsPerFrame = std::ceil(1e6 / fps / pollUs);
        QVERIFY2(delivered >= int(seconds * 1e6 / (pollsPerFrame * pollUs)), qPrintable(QString::number(delivered)));
    }

    // After a quiet period the first change goes out on the very call that sees it.
    void firstChangeAfterQuietIsImmediate()
    {
        Stream stream(30, microseconds(200));
        QVERIFY(stream.frameAt(stream.clock));
        stream.screen->setChanging(false);
        const Clock::time_point quietStart = stream.clock;
        for (int i = 1; i <= 30; ++i)
            QVERIFY(!stream.frameAt(quietStart + i * milliseconds(33)));
        stream.screen->setChanging(true);
        QVERIFY(stream.frameAt(stream.clock + milliseconds(1)));
        // The next one waits for its slot: a poll 5 ms later is too soon.
        QVERIFY(!stream.frameAt(stream.clock + milliseconds(5)));
        QVERIFY(stream.frameAt(stream.clock + milliseconds(30)));
    }

    // The pacer alone: how long a host has to wait, as the prompt-capture call reports it.
    void pacerReportsTheWait()
    {
        core::FramePacer pacer(20); // 50 ms interval, 12.5 ms forgiven
        Clock::time_point t0{};
        QCOMPARE(pacer.untilAllowed(t0), Clock::duration::zero());
        pacer.delivered(t0);
        QVERIFY(!pacer.mayDeliver(t0 + milliseconds(37)));
        QCOMPARE(std::chrono::duration_cast<microseconds>(pacer.untilAllowed(t0 + milliseconds(30))),
                 microseconds(7500));
        QVERIFY(pacer.mayDeliver(t0 + microseconds(37500)));
        core::FramePacer unlimited(0);
        unlimited.delivered(t0);
        QVERIFY(unlimited.mayDeliver(t0));
        QCOMPARE(unlimited.untilAllowed(t0), Clock::duration::zero());
    }
};

QTEST_GUILESS_MAIN(TestFramePacing)
#include "test_frame_pacing.moc"
