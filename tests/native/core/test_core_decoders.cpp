// The core's decoders through its C interface: decoder handles of one's own, and the decoder that
// the users of the session share. The streams come from the codec's own encoder, so no display is
// needed, and none is used: every init here counts a user without reaching one.
#include "Workloads.h"

#include "codec/FrameEncoder.h"
#include "tarvo_core.h"

#include <QtTest>

#include <cstdlib>
#include <memory>
#include <vector>

using tarvo::workload::Picture;

namespace {

constexpr int32_t kFrameCapacity = 4194304;
constexpr int32_t kDecodeCapacity = 8388608;

struct DecoderDeleter
{
    void operator()(tarvo_decoder *decoder) const { tarvo_decoder_destroy(decoder); }
};
using DecoderHandle = std::unique_ptr<tarvo_decoder, DecoderDeleter>;

// One picture stream: a window on a plain background, with a marker that moves a little at each
// step, so that every frame after the keyframe is a small delta. All of it codes losslessly.
class Stream
{
public:
    Stream(uint32_t id, int width, int height, uint32_t background)
        : m_encoder(id)
        , m_picture(width, height)
        , m_background(background)
        , m_seed(int(id))
    {
    }

    const Picture &picture() const { return m_picture; }

    std::vector<uint8_t> frameOfStep(int step)
    {
        m_picture.fill({0, 0, m_picture.width, m_picture.height}, m_background);
        tarvo::workload::drawWindow(m_picture, {8, 8, m_picture.width - 16, m_picture.height - 40}, m_seed);
        m_picture.fill({4 + step * 12, m_picture.height - 28, 16, 16}, 0x20c040);
        std::vector<uint8_t> frame(kFrameCapacity);
        const int length = m_encoder.encode(m_picture.view(), {}, frame.data(), kFrameCapacity);
        frame.resize(size_t(std::max(length, 0)));
        return frame;
    }

    void requestKeyframe() { m_encoder.requestKeyframe(); }

private:
    tarvo::codec::FrameEncoder m_encoder;
    Picture m_picture;
    uint32_t m_background;
    int m_seed;
};

struct Decoded
{
    int32_t result = -1;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

Decoded decodeWith(tarvo_decoder *decoder, const std::vector<uint8_t> &frame)
{
    Decoded decoded;
    decoded.rgba.resize(kDecodeCapacity);
    decoded.result = tarvo_decoder_decode(decoder, frame.data(), int32_t(frame.size()), decoded.rgba.data(),
                                          kDecodeCapacity, &decoded.width, &decoded.height);
    return decoded;
}

// With the decoder the session's users share.
bool sharedDecodes(const std::vector<uint8_t> &frame)
{
    std::vector<uint8_t> rgba(kDecodeCapacity);
    int32_t width = 0, height = 0;
    return tarvo_decode_frame(frame.data(), int32_t(frame.size()), rgba.data(), kDecodeCapacity, &width, &height) == 0;
}

enum class BadArgument {
    NullDecoder,
    NullData,
    ZeroLength,
    NegativeLength,
    Truncated,
    NullOut,
    OutTooSmall,
    NegativeCapacity,
    NullWidth,
    NullHeight
};

} // namespace

Q_DECLARE_METATYPE(BadArgument)

class TestCoreDecoders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void handlesDecodeTheirOwnStreams();
    void changesOnlyKeepTheCallersPicture_data();
    void changesOnlyKeepTheCallersPicture();
    void handleRefusesBadArguments_data();
    void handleRefusesBadArguments();
    void sharedDecoderLivesWhileAUserRemains();
};

void TestCoreDecoders::initTestCase()
{
    unsetenv("DISPLAY");
}

void TestCoreDecoders::cleanup()
{
    for (int user = 0; user < 4; ++user)
        tarvo_shutdown();
}

// Two viewers in one process, their frames arriving interleaved: each handle shows exactly its
// own stream, with no init at all. One decoder fed both would drop deltas of one stream after a
// frame of the other; the test checks that this happens, or it would prove nothing.
void TestCoreDecoders::handlesDecodeTheirOwnStreams()
{
    Stream streams[] = {{1, 320, 200, 0x2050a0}, {2, 256, 144, 0xa05020}};
    DecoderHandle own[] = {DecoderHandle(tarvo_decoder_create()), DecoderHandle(tarvo_decoder_create())};
    DecoderHandle mixed(tarvo_decoder_create());
    QVERIFY(own[0] && own[1] && mixed);
    QVERIFY(own[0] != own[1]);

    int mixedRefusals = 0;
    for (int step = 0; step < 6; ++step) {
        for (int s = 0; s < 2; ++s) {
            const std::vector<uint8_t> frame = streams[s].frameOfStep(step);
            QVERIFY(!frame.empty());
            const Decoded decoded = decodeWith(own[s].get(), frame);
            QVERIFY2(decoded.result == 0, qPrintable(QString("stream %1, step %2").arg(s).arg(step)));
            QCOMPARE(decoded.width, streams[s].picture().width);
            QCOMPARE(decoded.height, streams[s].picture().height);
            QVERIFY2(tarvo::workload::sameRgb(streams[s].picture(), decoded.rgba.data()),
                     qPrintable(QString("stream %1, step %2").arg(s).arg(step)));
            if (decodeWith(mixed.get(), frame).result != 0)
                ++mixedRefusals;
        }
    }
    QVERIFY(mixedRefusals > 0);
}

void TestCoreDecoders::changesOnlyKeepTheCallersPicture_data()
{
    QTest::addColumn<int32_t>("maxAreas");
    QTest::addColumn<bool>("small"); // whether a moved marker comes as areas smaller than the screen
    QTest::newRow("room for the areas") << 64 << true;
    QTest::newRow("room for none: whole pictures") << 0 << false;
}

// The caller keeps one picture and the decoder writes only what each frame changed into it:
// after every frame it is the stream's picture, exactly, and a small change is given as small
// areas within the picture. A refused frame leaves it as it was.
void TestCoreDecoders::changesOnlyKeepTheCallersPicture()
{
    QFETCH(int32_t, maxAreas);
    QFETCH(bool, small);
    Stream stream(7, 320, 200, 0x2050a0);
    DecoderHandle decoder(tarvo_decoder_create());
    QVERIFY(decoder);
    std::vector<uint8_t> kept(kDecodeCapacity, 0xee);
    std::vector<int32_t> areas(size_t(std::max(maxAreas, 1)) * 4, -1);
    for (int step = 0; step < 6; ++step) {
        const std::vector<uint8_t> frame = stream.frameOfStep(step);
        int32_t width = 0, height = 0, count = -1;
        QCOMPARE(tarvo_decoder_decode_changes(decoder.get(), frame.data(), int32_t(frame.size()), kept.data(),
                                              kDecodeCapacity, &width, &height, areas.data(), maxAreas, &count),
                 0);
        QVERIFY2(tarvo::workload::sameRgb(stream.picture(), kept.data()), qPrintable(QString("step %1").arg(step)));
        if (maxAreas == 0) {
            QCOMPARE(count, 0);
            continue;
        }
        QVERIFY(count >= 1 && count <= maxAreas);
        qint64 covered = 0;
        for (int32_t i = 0; i < count; ++i) {
            const QRect area(areas[size_t(i) * 4], areas[size_t(i) * 4 + 1], areas[size_t(i) * 4 + 2],
                             areas[size_t(i) * 4 + 3]);
            QVERIFY(QRect(0, 0, width, height).contains(area));
            covered += qint64(area.width()) * area.height();
        }
        const bool whole = covered == qint64(width) * height;
        QCOMPARE(whole, step == 0 || !small);
    }
    // A frame that does not follow: refused, and the caller's picture stays the last one.
    const std::vector<uint8_t> before = kept;
    stream.frameOfStep(6);
    const std::vector<uint8_t> skipped = stream.frameOfStep(7);
    int32_t width = 0, height = 0, count = 0;
    QVERIFY(tarvo_decoder_decode_changes(decoder.get(), skipped.data(), int32_t(skipped.size()), kept.data(),
                                         kDecodeCapacity, &width, &height, areas.data(), maxAreas, &count)
            != 0);
    QVERIFY(kept == before);
}

void TestCoreDecoders::handleRefusesBadArguments_data()
{
    QTest::addColumn<BadArgument>("bad");
    QTest::newRow("null decoder") << BadArgument::NullDecoder;
    QTest::newRow("null data") << BadArgument::NullData;
    QTest::newRow("zero length") << BadArgument::ZeroLength;
    QTest::newRow("negative length") << BadArgument::NegativeLength;
    QTest::newRow("truncated frame") << BadArgument::Truncated;
    QTest::newRow("null output") << BadArgument::NullOut;
    QTest::newRow("output too small") << BadArgument::OutTooSmall;
    QTest::newRow("negative capacity") << BadArgument::NegativeCapacity;
    QTest::newRow("null width") << BadArgument::NullWidth;
    QTest::newRow("null height") << BadArgument::NullHeight;
}

// Refused, with the sizes left alone, and the handle still decodes the next keyframe.
void TestCoreDecoders::handleRefusesBadArguments()
{
    QFETCH(BadArgument, bad);
    Stream stream(7, 160, 120, 0x406080);
    const std::vector<uint8_t> keyframe = stream.frameOfStep(0);
    QVERIFY(!keyframe.empty());
    DecoderHandle handle(tarvo_decoder_create());
    QVERIFY(handle);

    tarvo_decoder *decoder = handle.get();
    const uint8_t *data = keyframe.data();
    int32_t length = int32_t(keyframe.size());
    std::vector<uint8_t> rgba(kDecodeCapacity);
    uint8_t *out = rgba.data();
    int32_t capacity = kDecodeCapacity;
    int32_t width = -1, height = -1;
    int32_t *widthOut = &width, *heightOut = &height;
    switch (bad) {
    case BadArgument::NullDecoder:
        decoder = nullptr;
        tarvo_decoder_destroy(nullptr);
        break;
    case BadArgument::NullData:
        data = nullptr;
        break;
    case BadArgument::ZeroLength:
        length = 0;
        break;
    case BadArgument::NegativeLength:
        length = -length;
        break;
    case BadArgument::Truncated:
        length /= 2;
        break;
    case BadArgument::NullOut:
        out = nullptr;
        break;
    case BadArgument::OutTooSmall:
        capacity = 160 * 120 * 4 - 1;
        break;
    case BadArgument::NegativeCapacity:
        capacity = INT32_MIN;
        break;
    case BadArgument::NullWidth:
        widthOut = nullptr;
        break;
    case BadArgument::NullHeight:
        heightOut = nullptr;
        break;
    }
    QVERIFY(tarvo_decoder_decode(decoder, data, length, out, capacity, widthOut, heightOut) != 0);
    QCOMPARE(width, -1);
    QCOMPARE(height, -1);

    const Decoded decoded = decodeWith(handle.get(), keyframe);
    QCOMPARE(decoded.result, 0);
    QVERIFY(tarvo::workload::sameRgb(stream.picture(), decoded.rgba.data()));
}

// The shared decoder belongs to all counted users together: a later user's init, a refused
// init and a shutdown that leaves a user behind all keep its picture; the last shutdown drops
// it. Handles take no part in any of this.
void TestCoreDecoders::sharedDecoderLivesWhileAUserRemains()
{
    Stream shared(3, 200, 120, 0x303030);
    Stream own(4, 180, 100, 0x808000);
    DecoderHandle handle(tarvo_decoder_create());
    QVERIFY(handle);
    QCOMPARE(decodeWith(handle.get(), own.frameOfStep(0)).result, 0);

    QCOMPARE(tarvo_init("{\"rendezvous_port\": 21115, \"relay_server_port\": 21116}"), TARVO_INIT_NO_DISPLAY);
    QVERIFY(sharedDecodes(shared.frameOfStep(0)));
    QCOMPARE(tarvo_init("{\"rendezvous_port\": 1, \"relay_server_port\": 2}"), TARVO_INIT_NO_DISPLAY);
    QVERIFY2(sharedDecodes(shared.frameOfStep(1)), "a second user's init reset the decoder");
    QCOMPARE(tarvo_init("{}"), -1);
    QVERIFY2(sharedDecodes(shared.frameOfStep(2)), "a refused init reset the decoder");
    tarvo_shutdown();
    QVERIFY2(sharedDecodes(shared.frameOfStep(3)), "a shutdown reset the decoder of the user left");
    QCOMPARE(decodeWith(handle.get(), own.frameOfStep(1)).result, 0);

    tarvo_shutdown();
    QVERIFY(!sharedDecodes(shared.frameOfStep(4)));
    QCOMPARE(decodeWith(handle.get(), own.frameOfStep(2)).result, 0);

    // Released for good: a new first user starts with a decoder that waits for a keyframe.
    tarvo_shutdown();
    QCOMPARE(tarvo_init("{\"rendezvous_port\": 21115, \"relay_server_port\": 21116}"), TARVO_INIT_NO_DISPLAY);
    QVERIFY(!sharedDecodes(shared.frameOfStep(5)));
    shared.requestKeyframe();
    QVERIFY(sharedDecodes(shared.frameOfStep(6)));
}

QTEST_GUILESS_MAIN(TestCoreDecoders)
#include "test_core_decoders.moc"
