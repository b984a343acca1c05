// The capture pipeline between a screen and the encoder, on a screen whose changes and change
// reports are scripted exactly: whatever order areas change in, the decoded picture is the
// screen's.
#include <QtTest>

#include "CapturePipeline.h"
#include "codec/FrameDecoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using namespace tarvo;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A screen that changes only when told, and reports exactly the areas it changed. With
// `sharing`, it lends picture memory and reads straight into it, as a desktop that shares
// memory does; it counts the reads into other memory.
class ScriptedScreen final : public capture::ScreenCapture
{
public:
    explicit ScriptedScreen(bool sharing = false)
        : m_sharing(sharing)
    {
        m_pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    }

    capture::Size screenSize() const override { return {kWidth, kHeight}; }
    bool startTracking() override { return true; }
    void stopTracking() override { }

    bool update(bool full, std::vector<capture::Rect> &changed) override
    {
        ++m_mirrorUpdates;
        return findChanges(full, changed);
    }

    SharedPicture sharedPicture() override
    {
        if (!m_sharing)
            return {};
        auto memory = std::make_shared<std::vector<uint8_t>>(m_pixels.size());
        m_lent.push_back(memory->data());
        return {memory->data(), memory->size(), memory};
    }

    bool findChanges(bool full, std::vector<capture::Rect> &changed) override
    {
        if (full)
            changed.push_back({0, 0, kWidth, kHeight});
        else
            changed.insert(changed.end(), m_reported.begin(), m_reported.end());
        m_reported.clear();
        return true;
    }

    bool readInto(std::span<const capture::Rect> rects, const capture::Image &target) override
    {
        if (std::find(m_lent.begin(), m_lent.end(), target.pixels) == m_lent.end())
            ++m_readsElsewhere;
        for (const capture::Rect &rect : rects)
            for (int y = rect.y; y < rect.bottom(); ++y)
                std::memcpy(target.pixels + size_t(y) * size_t(target.stride) + size_t(rect.x) * 4,
                            &m_pixels[(size_t(y) * kWidth + size_t(rect.x)) * 4], size_t(rect.width) * 4);
        return true;
    }

    int readsElsewhere() const { return m_readsElsewhere; }
    int mirrorUpdates() const { return m_mirrorUpdates; }

    int msUntilChange(bool) override { return m_reported.empty() ? -1 : 0; }
    capture::ConstImage mirror() const override { return {m_pixels.data(), kWidth, kHeight, kWidth * 4}; }
    bool cursor(capture::CursorImage &out) override
    {
        if (!m_pointerShown)
            return false;
        out = m_pointer;
        return true;
    }
    bool snapshot(capture::ConstImage &out) override
    {
        out = mirror();
        return true;
    }

    // An opaque pointer (so that what the viewer must see needs no blending) with its hot spot
    // inside, at (x, y) on the screen.
    void showPointer(int x, int y)
    {
        m_pointerShown = true;
        m_pointer.x = x;
        m_pointer.y = y;
        m_pointer.hotX = 3;
        m_pointer.hotY = 2;
        m_pointer.width = 11;
        m_pointer.height = 17;
        m_pointer.serial = 1;
        m_pointer.argb.resize(size_t(m_pointer.width) * size_t(m_pointer.height));
        for (size_t i = 0; i < m_pointer.argb.size(); ++i)
            m_pointer.argb[i] = i % 3 ? 0xff000000 : 0xffffffff;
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
                const uint32_t grain = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(frame) * 83492791u)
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

    // True when the decoded R, G, B, A picture shows exactly what the screen does, the pointer
    // included when shown (and meant to be drawn into the picture).
    bool shownBy(const std::vector<uint8_t> &rgba, bool pointerDrawn = true) const
    {
        const capture::Rect pointer = m_pointerShown && pointerDrawn ? m_pointer.rect() : capture::Rect{};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + size_t(x);
                uint32_t bgrx = 0;
                std::memcpy(&bgrx, &m_pixels[i * 4], 4);
                if (x >= pointer.x && x < pointer.right() && y >= pointer.y && y < pointer.bottom())
                    bgrx = m_pointer.argb[size_t(y - pointer.y) * size_t(pointer.width) + size_t(x - pointer.x)];
                if (rgba[i * 4] != ((bgrx >> 16) & 0xff) || rgba[i * 4 + 1] != ((bgrx >> 8) & 0xff)
                    || rgba[i * 4 + 2] != (bgrx & 0xff))
                    return false;
            }
        return true;
    }

private:
    bool m_sharing;
    std::vector<const uint8_t *> m_lent;
    int m_readsElsewhere = 0;
    int m_mirrorUpdates = 0;
    std::vector<uint8_t> m_pixels;
    capture::CursorImage m_pointer;
    bool m_pointerShown = false;
    std::vector<capture::Rect> m_reported;
};

// The viewer's end of a pipeline: each frame decoded as it comes.
struct Receiver
{
    explicit Receiver(core::CapturePipeline &source)
        : pipeline(source)
    {
    }

    // The frame's length, 0 when there was none, -1 when the decoder refused it.
    int next()
    {
        const int n = pipeline.nextFrame(frame.data(), int(frame.size()));
        int w = 0, h = 0;
        if (n > 0 && decoder.decode(frame.data(), size_t(n), rgba.data(), rgba.size(), &w, &h) != 0)
            return -1;
        return n;
    }

    core::CapturePipeline &pipeline;
    codec::FrameDecoder decoder;
    std::vector<uint8_t> frame = std::vector<uint8_t>(1 << 22);
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
};

} // namespace

class TestCapturePipeline : public QObject
{
    Q_OBJECT

private slots:
    void changesInTurnAllShow_data()
    {
        QTest::addColumn<bool>("withPointer");
        QTest::addColumn<bool>("sharing");
        QTest::newRow("without the pointer, through the mirror") << false << false;
        QTest::newRow("with the pointer, through the mirror") << true << false;
        QTest::newRow("without the pointer, read into shared pictures") << false << true;
        QTest::newRow("with the pointer, read into shared pictures") << true << true;
    }

    // The pipeline composes each frame on the buffer the encoder gave back, which is behind
    // wherever the frame before changed, and draws the pointer into it and takes it out again.
    // Each step's change lies in other cells than the step before; one is two lines spanning the
    // cells of the first change, so that its rectangle holds pixels only the first frame drew.
    // The pointer sits on changed areas, on areas the returned buffer is behind in, and moves
    // on its own. Where the screen lends memory, every read goes straight into it: the picture
    // is never copied out of a mirror.
    void changesInTurnAllShow()
    {
        QFETCH(bool, withPointer);
        QFETCH(bool, sharing);
        auto source = std::make_unique<ScriptedScreen>(sharing);
        ScriptedScreen &screen = *source;
        core::CapturePipeline::Options options;
        options.drawPointer = withPointer;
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
        auto movePointer = [&](int x, int y) {
            if (withPointer)
                screen.showPointer(x, y);
        };

        movePointer(310, 205);
        screen.fill({0, 0, kWidth, kHeight}, 0x3366aa);
        sendAndCheck("keyframe");
        screen.fill({300, 200, 40, 30}, 0xf0e020);
        sendAndCheck("first change, under the pointer");
        movePointer(905, 505);
        screen.fill({900, 500, 20, 20}, 0xff0000);
        sendAndCheck("elsewhere, the pointer moved along");
        screen.fill({256, 196, 128, 2}, 0x00c000);
        screen.fill({256, 250, 128, 2}, 0x00c000);
        sendAndCheck("across the first change");
        if (withPointer) {
            movePointer(330, 220);
            sendAndCheck("the pointer alone, back over the first change");
            movePointer(1275, 715);
            sendAndCheck("the pointer alone, part off the screen");
        }
        screen.fill({0, 0, kWidth, kHeight}, 0x202020);
        sendAndCheck("everything");
        movePointer(602, 303);
        screen.fill({600, 300, 8, 8}, 0xffffff);
        sendAndCheck("after everything, the pointer on the change");
        pipeline.requestKeyframe();
        sendAndCheck("keyframe again");
        movePointer(640, 100);
        screen.fill({610, 310, 8, 8}, 0x00ff00);
        sendAndCheck("after the keyframe, the pointer away from the change");
        QCOMPARE(pipeline.nextFrame(frame.data(), int(frame.size())), 0);
        QCOMPARE(screen.readsElsewhere(), 0);
        if (sharing)
            QCOMPARE(screen.mirrorUpdates(), 0);
    }

    void pointerLeftOutAndDrawnAgain_data()
    {
        QTest::addColumn<bool>("sharing");
        QTest::newRow("through the mirror") << false;
        QTest::newRow("read into shared pictures") << true;
    }

    // For viewers that draw the pointer themselves: the frame after the switch carries the
    // pointer's area without it, and again with it when switched back; meanwhile its moves change
    // no picture but are reported.
    void pointerLeftOutAndDrawnAgain()
    {
        QFETCH(bool, sharing);
        auto source = std::make_unique<ScriptedScreen>(sharing);
        ScriptedScreen &screen = *source;
        core::CapturePipeline pipeline(std::move(source), 5, core::CapturePipeline::Options());
        QVERIFY(pipeline.start());
        Receiver receiver(pipeline);
        std::vector<uint8_t> &rgba = receiver.rgba;
        auto next = [&receiver] { return receiver.next(); };
        auto reportedAt = [&] {
            const capture::CursorImage *pointer = pipeline.pointer();
            return pointer ? QPoint(pointer->x, pointer->y) : QPoint(-1, -1);
        };

        screen.showPointer(310, 205);
        screen.fill({0, 0, kWidth, kHeight}, 0x3366aa);
        QVERIFY(next() > 0);
        QVERIFY(screen.shownBy(rgba));

        pipeline.setDrawPointer(false);
        QCOMPARE(pipeline.msUntilNextFrame(), 0);
        QVERIFY(next() > 0);
        QVERIFY(screen.shownBy(rgba, false));
        QCOMPARE(reportedAt(), QPoint(310, 205));
        QCOMPARE(pipeline.pointer()->hotX, 3);
        QCOMPARE(pipeline.pointer()->width, 11);

        screen.showPointer(500, 400);
        QCOMPARE(next(), 0);
        QCOMPARE(reportedAt(), QPoint(500, 400));

        pipeline.setDrawPointer(true);
        QVERIFY(next() > 0);
        QVERIFY(screen.shownBy(rgba));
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
        Receiver receiver(pipeline);
        std::vector<uint8_t> &rgba = receiver.rgba;
        auto next = [&receiver] { return receiver.next(); };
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
