// The capture pipeline between a screen and the encoder, on a screen whose changes and change
// reports are scripted exactly: whatever order areas change in, the decoded picture is the
// screen's.
#include <QtTest>

#include "CapturePipeline.h"
#include "codec/FrameDecoder.h"

#include <chrono>
#include <cmath>
#include <cstring>

using namespace tarvo;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A screen that changes only when told, and reports exactly the areas it changed.
class ScriptedScreen final : public capture::ScreenCapture
{
public:
    ScriptedScreen() { m_pixels.assign(size_t(kWidth) * kHeight * 4, 0); }

    capture::Size screenSize() const override { return {kWidth, kHeight}; }
    bool startTracking() override { return true; }
    void stopTracking() override { }

    bool update(bool full, std::vector<capture::Rect> &changed) override
    {
        if (full)
            changed.push_back({0, 0, kWidth, kHeight});
        else
            changed.insert(changed.end(), m_reported.begin(), m_reported.end());
        m_reported.clear();
        return true;
    }

    int msUntilChange(bool) override { return m_reported.empty() ? -1 : 0; }
    capture::ConstImage mirror() const override { return {m_pixels.data(), kWidth, kHeight, kWidth * 4}; }
    bool cursor(capture::CursorImage &) override { return false; }
    bool snapshot(capture::ConstImage &out) override
    {
        out = mirror();
        return true;
    }

    void fill(const capture::Rect &area, uint32_t rgb)
    {
        for (int y = area.y; y < area.bottom(); ++y)
            for (int x = area.x; x < area.right(); ++x)
                std::memcpy(&m_pixels[(size_t(y) * kWidth + size_t(x)) * 4], &rgb, 4);
        m_reported.push_back(area);
    }

    // Video-like content over the whole screen: colour ramps that drift with the frame, grain, and
    // fine detail (alternate columns lighter) that half resolution loses.
    void film(int frame)
    {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t grain = (uint32_t(x * 73856093) ^ uint32_t(y * 19349663) ^ uint32_t(frame * 83492791))
                    % 13;
                const uint32_t detail = grain + ((x + frame) % 2 ? 30 : 0);
                const uint32_t rgb = ((x / 6 + frame * 3) % 200 + detail) << 16 | ((y / 3) % 200 + detail) << 8
                    | (((x + y) / 8) % 200 + detail);
                std::memcpy(&m_pixels[(size_t(y) * kWidth + size_t(x)) * 4], &rgb, 4);
            }
        m_reported.push_back({0, 0, kWidth, kHeight});
    }

    // Quality of the decoded picture against the screen.
    double psnr(const std::vector<uint8_t> &rgba) const
    {
        double sum = 0;
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            for (int c = 0; c < 3; ++c) {
                const double d = double(rgba[i * 4 + size_t(c)]) - m_pixels[i * 4 + size_t(2 - c)];
                sum += d * d;
            }
        return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * 3 * kWidth * kHeight / sum);
    }

    // True when the decoded R, G, B, A picture shows exactly what the screen does.
    bool shownBy(const std::vector<uint8_t> &rgba) const
    {
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            if (rgba[i * 4] != m_pixels[i * 4 + 2] || rgba[i * 4 + 1] != m_pixels[i * 4 + 1]
                || rgba[i * 4 + 2] != m_pixels[i * 4])
                return false;
        return true;
    }

private:
    std::vector<uint8_t> m_pixels;
    std::vector<capture::Rect> m_reported;
};

} // namespace

class TestCapturePipeline : public QObject
{
    Q_OBJECT

private slots:
    // The pipeline composes each frame on the buffer the encoder gave back, which is behind
    // wherever the frame before changed. Each step's change lies in other cells than the step
    // before; the last one is two lines spanning the cells of the first change, so that its
    // rectangle holds pixels only the first frame drew.
    void changesInTurnAllShow()
    {
        auto source = std::make_unique<ScriptedScreen>();
        ScriptedScreen &screen = *source;
        core::CapturePipeline::Options options;
        options.drawPointer = false;
        core::CapturePipeline pipeline(std::move(source), 3, options);
        QVERIFY(pipeline.start());
        codec::FrameDecoder decoder;
        std::vector<uint8_t> frame(1 << 22), rgba(size_t(kWidth) * kHeight * 4);
        auto sendAndCheck = [&](const char *step) {
            const int n = pipeline.nextFrame(frame.data(), int(frame.size()));
            QVERIFY2(n > 0, step);
            int w = 0, h = 0;
            QCOMPARE(decoder.decode(frame.data(), size_t(n), rgba.data(), rgba.size(), &w, &h), 0);
            QVERIFY2(screen.shownBy(rgba), step);
        };

        screen.fill({0, 0, kWidth, kHeight}, 0x3366aa);
        sendAndCheck("keyframe");
        screen.fill({300, 200, 40, 30}, 0xf0e020);
        sendAndCheck("first change");
        screen.fill({900, 500, 20, 20}, 0xff0000);
        sendAndCheck("elsewhere");
        screen.fill({256, 196, 128, 2}, 0x00c000);
        screen.fill({256, 250, 128, 2}, 0x00c000);
        sendAndCheck("across the first change");
        screen.fill({0, 0, kWidth, kHeight}, 0x202020);
        sendAndCheck("everything");
        screen.fill({600, 300, 8, 8}, 0xffffff);
        sendAndCheck("after everything");
        pipeline.requestKeyframe();
        sendAndCheck("keyframe again");
        screen.fill({610, 310, 8, 8}, 0x00ff00);
        sendAndCheck("after the keyframe");
        QCOMPARE(pipeline.nextFrame(frame.data(), int(frame.size())), 0);
    }

    // Full-screen motion goes at half resolution; once the screen has been still for a moment,
    // the pipeline says a frame is due and the next call sends the picture in full.
    void stillScreenAfterMotionIsSentInFull()
    {
        using namespace std::chrono_literals;
        auto source = std::make_unique<ScriptedScreen>();
        ScriptedScreen &screen = *source;
        core::FramePacer::Clock::time_point clock{};
        core::CapturePipeline::Options options;
        options.drawPointer = false;
        options.maxFps = 30;
        options.clock = [&clock] { return clock; };
        core::CapturePipeline pipeline(std::move(source), 4, options);
        QVERIFY(pipeline.start());
        codec::FrameDecoder decoder;
        std::vector<uint8_t> frame(1 << 22), rgba(size_t(kWidth) * kHeight * 4);
        auto next = [&] {
            const int n = pipeline.nextFrame(frame.data(), int(frame.size()));
            int w = 0, h = 0;
            if (n > 0 && decoder.decode(frame.data(), size_t(n), rgba.data(), rgba.size(), &w, &h) != 0)
                return -1;
            return n;
        };
        for (int i = 0; i < 6; ++i) {
            screen.film(i);
            QVERIFY(next() > 0);
            clock += 34ms;
        }
        const double moving = screen.psnr(rgba);

        // Still: not yet on the first quiet tick, but the host is told when to come back.
        QCOMPARE(next(), 0);
        const int due = pipeline.msUntilNextFrame();
        QVERIFY2(due > 0 && due <= 100, qPrintable(QString::number(due)));
        clock += std::chrono::milliseconds(due);
        QCOMPARE(pipeline.msUntilNextFrame(), 0);
        QVERIFY(next() > 0);
        const double still = screen.psnr(rgba);
        QVERIFY2(still > moving + 1, qPrintable(QString("%1 dB after %2 dB").arg(still).arg(moving)));
        // Sent in full once: nothing more to come.
        clock += 200ms;
        QCOMPARE(pipeline.msUntilNextFrame(), -1);
        QCOMPARE(next(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCapturePipeline)
#include "test_capture_pipeline.moc"
