// Several binding instances on the real core in one process, as a host and viewers live side by
// side: each decodes its own stream, and one instance's shutdown leaves another's capture alone.
#include "TarvoCore.h"
#include "Workloads.h"

#include "codec/FrameEncoder.h"

#include <QtTest>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

using tarvo::workload::Picture;

namespace {

// The frames of one stream, made by the codec's own encoder, with the picture each one shows: a
// window on a plain background and a marker that moves at every step, all of it coded losslessly.
struct EncodedStream
{
    std::vector<QByteArray> frames;
    std::vector<Picture> pictures;
};

EncodedStream encodeStream(uint32_t id, int width, int height, uint32_t background)
{
    constexpr int kSteps = 24;
    tarvo::codec::FrameEncoder encoder(id);
    QByteArray buffer(TarvoCore::FrameCapacity, Qt::Uninitialized);
    EncodedStream stream;
    for (int step = 0; step < kSteps; ++step) {
        Picture picture(width, height);
        picture.fill({0, 0, width, height}, background);
        tarvo::workload::drawWindow(picture, {8, 8, width - 16, height - 40}, int(id));
        picture.fill({4 + step * 8 % (width - 24), height - 28, 16, 16}, 0x20c040);
        const int length = encoder.encode(picture.view(), {}, reinterpret_cast<uint8_t *>(buffer.data()),
                                          TarvoCore::FrameCapacity);
        if (length <= 0)
            return {};
        stream.frames.push_back(buffer.left(length));
        stream.pictures.push_back(std::move(picture));
    }
    return stream;
}

// Decodes the stream one frame per round of `rounds`, so that the two threads' frames are
// interleaved at every step and their calls overlap. Returns what went wrong, or nothing.
QString decodeInRounds(TarvoCore &core, const EncodedStream &stream, bool reuseFrame, std::barrier<> &rounds)
{
    QString error;
    DecodedFrame reused;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        rounds.arrive_and_wait();
        if (!error.isEmpty())
            continue; // the other thread still counts on this one at every round
        std::optional<DecodedFrame> owned;
        const DecodedFrame *decoded = nullptr;
        if (reuseFrame)
            decoded = core.decodeFrameInto(stream.frames[i], reused) ? &reused : nullptr;
        else if ((owned = core.decodeFrame(stream.frames[i])))
            decoded = &*owned;
        const Picture &expected = stream.pictures[i];
        if (!decoded)
            error = QStringLiteral("frame %1 dropped").arg(i);
        else if (decoded->width != expected.width || decoded->height != expected.height
                 || decoded->pixels.size() != qsizetype(expected.width) * expected.height * 4)
            error = QStringLiteral("frame %1 is %2x%3").arg(i).arg(decoded->width).arg(decoded->height);
        else if (!tarvo::workload::sameRgb(expected, reinterpret_cast<const uint8_t *>(decoded->pixels.constData())))
            error = QStringLiteral("frame %1 shows another picture").arg(i);
    }
    return error;
}

std::optional<QByteArray> nextFrame(TarvoCore &core)
{
    QDeadlineTimer deadline(10000);
    do {
        if (std::optional<QByteArray> frame = core.captureFrame())
            return frame;
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

enum class OtherEnds { ShutDown, Destroyed, InitTwiceShutDown };

} // namespace

Q_DECLARE_METATYPE(OtherEnds)

class TestTarvoCoreInstances : public QObject
{
    Q_OBJECT

private slots:
    void instancesDecodeOnTwoThreads_data();
    void instancesDecodeOnTwoThreads();
    void otherInstanceLeavesCaptureAlone_data();
    void otherInstanceLeavesCaptureAlone();
};

void TestTarvoCoreInstances::instancesDecodeOnTwoThreads_data()
{
    QTest::addColumn<bool>("reuseFrame");
    QTest::newRow("decodeFrameInto") << true;
    QTest::newRow("decodeFrame") << false;
}

void TestTarvoCoreInstances::instancesDecodeOnTwoThreads()
{
    QFETCH(bool, reuseFrame);
    const EncodedStream streams[] = {encodeStream(1, 320, 200, 0x2050a0), encodeStream(2, 256, 144, 0xa05020)};
    QVERIFY(!streams[0].frames.empty() && !streams[1].frames.empty());
    TarvoCore viewers[2];
    QVERIFY(viewers[0].init());
    QVERIFY(viewers[1].init());

    std::barrier<> rounds(2);
    QString errors[2];
    std::thread other([&] { errors[1] = decodeInRounds(viewers[1], streams[1], reuseFrame, rounds); });
    errors[0] = decodeInRounds(viewers[0], streams[0], reuseFrame, rounds);
    other.join();
    QVERIFY2(errors[0].isEmpty(), qPrintable(errors[0]));
    QVERIFY2(errors[1].isEmpty(), qPrintable(errors[1]));
}

void TestTarvoCoreInstances::otherInstanceLeavesCaptureAlone_data()
{
    QTest::addColumn<OtherEnds>("ends");
    QTest::newRow("shut down") << OtherEnds::ShutDown;
    QTest::newRow("destroyed") << OtherEnds::Destroyed;
    QTest::newRow("initialised twice, shut down") << OtherEnds::InitTwiceShutDown;
}

void TestTarvoCoreInstances::otherInstanceLeavesCaptureAlone()
{
    QFETCH(OtherEnds, ends);
    auto host = std::make_unique<TarvoCore>();
    QVERIFY(host->init());
    QVERIFY(host->captureStart());
    QVERIFY(nextFrame(*host));

    auto viewer = std::make_unique<TarvoCore>();
    QVERIFY(viewer->init());
    if (ends == OtherEnds::InitTwiceShutDown)
        QVERIFY(viewer->init());
    if (ends != OtherEnds::Destroyed)
        viewer->shutdown();
    viewer.reset();

    QVERIFY(host->requestKeyframe());
    const std::optional<QByteArray> frame = nextFrame(*host);
    QVERIFY2(frame, "the host's capture ended with the other instance");
    const std::optional<DecodedFrame> decoded = host->decodeFrame(*frame);
    QVERIFY(decoded);
    QVERIFY(decoded->width > 0 && decoded->height > 0);

    // With every instance gone the session is too: none was counted twice.
    host.reset();
    TarvoCore late;
    QVERIFY2(!late.requestKeyframe(), "the session outlived every instance");
}

QTEST_GUILESS_MAIN(TestTarvoCoreInstances)
#include "test_tarvo_core_instances.moc"
