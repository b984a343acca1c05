// The codec when its own work fails part way: memory running out inside a frame, on the calling
// thread or in a worker job. The frame fails through the usual error result, the process goes
// on, and the stream recovers at the next keyframe.
//
// This program replaces the global operator new so that one chosen allocation can fail.
#include "Workloads.h"

#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"
#include "codec/FrameFormat.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// 0: nothing fails; n > 0: the n-th allocation from now throws std::bad_alloc.
std::atomic<long> g_failIn{0};

bool takeFailure()
{
    long left = g_failIn.load();
    while (left > 0) {
        if (g_failIn.compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

} // namespace

void *operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (takeFailure())
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

using namespace tarvo;
using codec::FrameDecoder;
using codec::FrameEncoder;
using workload::Picture;

namespace {

constexpr int Cap = 4194304;
constexpr size_t OutCap = 8388608;
constexpr int Width = 960;
constexpr int Height = 600;

// Counts the allocations one call makes.
template<typename Call>
long allocationsOf(Call &&call)
{
    g_allocations = 0;
    g_counting = true;
    call();
    g_counting = false;
    return g_allocations.load();
}

// Runs the call with its n-th allocation failing; true when that allocation was reached.
template<typename Call>
bool failingAllocation(long n, Call &&call)
{
    g_failIn = n;
    call();
    const bool reached = g_failIn.load() == 0;
    g_failIn = 0;
    return reached;
}

Picture plainPicture()
{
    Picture p(Width, Height);
    p.fill({0, 0, Width, Height}, 0x336699);
    return p;
}

bool isKeyframe(const std::vector<uint8_t> &frame, int length)
{
    codec::format::FrameHeader header;
    return codec::format::readHeader(frame.data(), size_t(length), &header) && header.keyframe();
}

} // namespace

class TestCodecFailure : public QObject
{
    Q_OBJECT

private slots:
    void encoderFailsTheFrameAndRecovers_data();
    void encoderFailsTheFrameAndRecovers();
    void decoderRefusesTheFrameAndRecovers_data();
    void decoderRefusesTheFrameAndRecovers();
};

// Which allocation fails, as a share of those a frame makes: the first is made on the calling
// thread before any job; later ones are mostly made inside the jobs of the tiles.
static void failurePoints()
{
    QTest::addColumn<double>("share");
    QTest::newRow("first allocation") << 0.0;
    QTest::newRow("a quarter in") << 0.25;
    QTest::newRow("half way") << 0.5;
}

void TestCodecFailure::encoderFailsTheFrameAndRecovers_data()
{
    failurePoints();
}

void TestCodecFailure::encoderFailsTheFrameAndRecovers()
{
    QFETCH(double, share);
    const Picture before = plainPicture();
    const Picture after = workload::desktop(Width, Height);
    std::vector<uint8_t> frame(Cap);
    std::vector<uint8_t> rgba(OutCap);
    int width = 0;
    int height = 0;

    // The same two frames on a twin encoder tell how many allocations the delta makes.
    long allocations = 0;
    {
        FrameEncoder twin(1);
        QVERIFY(twin.encode(before.view(), {}, frame.data(), Cap) > 0);
        allocations = allocationsOf([&] { QVERIFY(twin.encode(after.view(), {}, frame.data(), Cap) > 0); });
    }
    QVERIFY2(allocations > 8, "the delta allocates too little for this test");

    FrameEncoder encoder(1);
    FrameDecoder decoder;
    const int first = encoder.encode(before.view(), {}, frame.data(), Cap);
    QVERIFY(first > 0);
    QCOMPARE(decoder.decode(frame.data(), size_t(first), rgba.data(), OutCap, &width, &height), 0);

    int failed = 0;
    QVERIFY(failingAllocation(1 + long(share * double(allocations)),
                              [&] { failed = encoder.encode(after.view(), {}, frame.data(), Cap); }));
    QCOMPARE(failed, -1);

    // The next frame starts the stream afresh, and the viewer is back in step.
    const int next = encoder.encode(after.view(), {}, frame.data(), Cap);
    QVERIFY(next > 0);
    QVERIFY(isKeyframe(frame, next));
    QCOMPARE(decoder.decode(frame.data(), size_t(next), rgba.data(), OutCap, &width, &height), 0);
    QVERIFY(workload::psnr(after, rgba.data()) >= 32.0); // the desktop has photographic parts

    // And deltas follow as usual.
    Picture changed = after;
    changed.fill({100, 100, 50, 40}, 0xff0000);
    const int delta = encoder.encode(changed.view(), {}, frame.data(), Cap);
    QVERIFY(delta > 0);
    QVERIFY(!isKeyframe(frame, delta));
    QCOMPARE(decoder.decode(frame.data(), size_t(delta), rgba.data(), OutCap, &width, &height), 0);
    QVERIFY(workload::psnr(changed, rgba.data()) >= 32.0);
}

void TestCodecFailure::decoderRefusesTheFrameAndRecovers_data()
{
    failurePoints();
}

void TestCodecFailure::decoderRefusesTheFrameAndRecovers()
{
    QFETCH(double, share);
    const Picture picture = workload::desktop(Width, Height);
    Picture changed = picture;
    changed.fill({10, 10, 30, 30}, 0x00ff00);
    FrameEncoder encoder(1);
    std::vector<uint8_t> keyframe(Cap);
    std::vector<uint8_t> delta(Cap);
    const int keyLength = encoder.encode(picture.view(), {}, keyframe.data(), Cap);
    QVERIFY(keyLength > 0);
    const int deltaLength = encoder.encode(changed.view(), {}, delta.data(), Cap);
    QVERIFY(deltaLength > 0);

    std::vector<uint8_t> rgba(OutCap);
    int width = 0;
    int height = 0;
    long allocations = 0;
    {
        FrameDecoder twin;
        allocations = allocationsOf([&] {
            QCOMPARE(twin.decode(keyframe.data(), size_t(keyLength), rgba.data(), OutCap, &width, &height), 0);
        });
    }
    QVERIFY2(allocations > 0, "the keyframe allocates nothing in the decoder");

    FrameDecoder decoder;
    int result = 0;
    QVERIFY(failingAllocation(1 + long(share * double(allocations)), [&] {
        result = decoder.decode(keyframe.data(), size_t(keyLength), rgba.data(), OutCap, &width, &height);
    }));
    QCOMPARE(result, int(FrameDecoder::BadPayload));
    // Nothing is built on the half-decoded picture ...
    QCOMPARE(decoder.decode(delta.data(), size_t(deltaLength), rgba.data(), OutCap, &width, &height),
             int(FrameDecoder::WrongBase));
    // ... and the keyframe sent again restores the stream.
    QCOMPARE(decoder.decode(keyframe.data(), size_t(keyLength), rgba.data(), OutCap, &width, &height), 0);
    QCOMPARE(decoder.decode(delta.data(), size_t(deltaLength), rgba.data(), OutCap, &width, &height), 0);
    QVERIFY(workload::psnr(changed, rgba.data()) >= 32.0);
}

QTEST_APPLESS_MAIN(TestCodecFailure)
#include "test_codec_failure.moc"
