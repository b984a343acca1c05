// The binding against a scripted stand-in for the native core, found on LD_LIBRARY_PATH by its
// bare name just as the application finds the real one.
#include "FakeCoreControl.h"
#include "TarvoCore.h"

#include <QtTest>

#include <climits>
#include <memory>

namespace {

QByteArray expectedBytes(qsizetype count, int call)
{
    // The array may start uninitialised because the loop writes each of its `count` bytes.
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(fakeCoreByte(i, call));
    return bytes;
}

// Names the four binding methods that turn an integer status into a bool, so that one data table
// can drive them all.
enum class StatusCall { Init, CaptureStart, SendInput, RequestKeyframe };

} // namespace

// QTest keeps table values by metatype, so the enum has to be declared before addColumn and QFETCH
// can use it. The macro belongs outside the namespace.
Q_DECLARE_METATYPE(StatusCall)

class TestTarvoCore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QTest runs a slot ending in _data first, then calls the slot of the same name once for each
    // row it added. init() and cleanup() surround each of those rows.
    void statusCalls_data();
    void statusCalls();
    void captureFrame_data();
    void captureFrame();
    void captureJpeg_data();
    void captureJpeg();
    void successiveCapturesAreTheirOwn();
    void decodeFrame_data();
    void decodeFrame();
    void decodeIntoReusesStorage();
    void decodePassesInput_data();
    void decodePassesInput();
    void textReachesCore_data();
    void textReachesCore();
    void textWithZeroByteIsNotPassed();
    void secondInstanceAfterShutdown();
    void instancePairsItsInitWithOneShutdown_data();
    void instancePairsItsInitWithOneShutdown();
    void decodersArePerInstance();
    void decoderThatCannotBeMadeDropsFrames();
    void captureDue_data();
    void captureDue();

private:
    // Made anew for every row. Some tests reset it themselves to watch what the destructor does.
    std::unique_ptr<TarvoCore> m_core;
    FakeCoreControl *m_fake = nullptr;
};

// Gives each row a new binding and a cleared control block, so the tests can compare call counts
// with exact numbers.
void TestTarvoCore::init()
{
    m_core = std::make_unique<TarvoCore>();
    // Looked up only after a TarvoCore exists, since constructing the binding is what loads the
    // library.
    m_fake = loadedFake();
    // A failure returns from here before the pointer is dereferenced below, and QTest then skips
    // the test function.
    QVERIFY2(m_fake, "the binding did not load the stand-in from LD_LIBRARY_PATH");
    *m_fake = FakeCoreControl{};
}

void TestTarvoCore::cleanup()
{
    // Destroys the binding before the next init() clears the counters, so a late shutdown is not
    // counted in the following row. It does nothing if the test has already reset the pointer.
    m_core.reset();
}

void TestTarvoCore::statusCalls_data()
{
    QTest::addColumn<StatusCall>("call");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("expected");
    const struct
    {
        const char *name;
        StatusCall call;
    } calls[] = {
        {"init", StatusCall::Init},
        {"captureStart", StatusCall::CaptureStart},
        {"sendInput", StatusCall::SendInput},
        {"requestKeyframe", StatusCall::RequestKeyframe},
    };
    // Only 0 means success. The positive and negative rows together catch a check that looks at
    // the sign alone.
    for (const auto &c : calls) {
        QTest::addRow("%s 0", c.name) << c.call << 0 << true;
        QTest::addRow("%s 1", c.name) << c.call << 1 << false;
        QTest::addRow("%s -1", c.name) << c.call << -1 << false;
        QTest::addRow("%s min", c.name) << c.call << INT32_MIN << false;
    }
    // -2 still reads as failure to the caller, although the core counts such an init and needs a
    // shutdown for it.
    QTest::newRow("init without a display") << StatusCall::Init << -2 << false;
}

void TestTarvoCore::statusCalls()
{
    QFETCH(StatusCall, call);
    QFETCH(int, result);
    QFETCH(bool, expected);
    switch (call) {
    case StatusCall::Init:
        m_fake->initResult = result;
        QCOMPARE(m_core->init(), expected);
        QCOMPARE(m_fake->initCalls, 1);
        // The configuration text is compared byte for byte, so a change in spacing or key order in
        // the binding fails here too.
        QCOMPARE(QByteArray(m_fake->lastText, m_fake->lastTextLength),
                 QByteArray("{\"rendezvous_port\": 21115, \"relay_server_port\": 21116}"));
        break;
    case StatusCall::CaptureStart:
        m_fake->captureStartResult = result;
        QCOMPARE(m_core->captureStart(), expected);
        QCOMPARE(m_fake->captureStartCalls, 1);
        // captureStart() takes no arguments, so these three values are constants the binding
        // supplies itself.
        QCOMPARE(m_fake->captureStartArgs[0], 0);
        QCOMPARE(m_fake->captureStartArgs[1], 0);
        QCOMPARE(m_fake->captureStartArgs[2], 30);
        break;
    case StatusCall::SendInput:
        m_fake->sendInputResult = result;
        QCOMPARE(m_core->sendInput(QStringLiteral("{\"type\":\"key_up\",\"key\":\"a\"}")), expected);
        QCOMPARE(m_fake->sendInputCalls, 1);
        break;
    case StatusCall::RequestKeyframe:
        m_fake->keyframeResult = result;
        QCOMPARE(m_core->requestKeyframe(), expected);
        QCOMPARE(m_fake->keyframeCalls, 1);
        break;
    }
}

void TestTarvoCore::captureFrame_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("expectedSize"); // -1: nothing
    // The limit rows are derived from the binding's own constant and move along with it.
    const int cap = TarvoCore::FrameCapacity;
    QTest::newRow("zero") << 0 << -1;
    QTest::newRow("negative") << -1 << -1;
    QTest::newRow("most negative") << INT32_MIN << -1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("typical") << 123457 << 123457;
    QTest::newRow("exactly the capacity") << cap << cap;
    // A count larger than the buffer that was offered cannot be a valid length, so the result is
    // dropped rather than cut to fit.
    QTest::newRow("one above the capacity") << cap + 1 << -1;
    QTest::newRow("largest") << INT32_MAX << -1;
}

// The core's result is a byte count: 1 up to FrameCapacity gives an array of exactly that size,
// and anything else gives an empty optional.
void TestTarvoCore::captureFrame()
{
    QFETCH(int, result);
    QFETCH(int, expectedSize);
    m_fake->captureFrameResult = result;
    const std::optional<QByteArray> frame = m_core->captureFrame();
    QCOMPARE(m_fake->captureFrameCalls, 1);
    // The capacity told to the core has to match the limit that the result is checked against
    // afterwards.
    QCOMPARE(m_fake->lastCapacity, TarvoCore::FrameCapacity);
    QCOMPARE(frame.has_value(), expectedSize >= 0);
    if (frame)
        QVERIFY(*frame == expectedBytes(expectedSize, 1));
}

void TestTarvoCore::captureJpeg_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("expectedSize");
    const int cap = TarvoCore::JpegCapacity;
    QTest::newRow("zero") << 0 << -1;
    QTest::newRow("negative") << -7 << -1;
    QTest::newRow("typical") << 65000 << 65000;
    QTest::newRow("exactly the capacity") << cap << cap;
    QTest::newRow("one above the capacity") << cap + 1 << -1;
}

// Follows the same rule as captureFrame() with a limit of its own, and also pins the quality the
// binding passes.
void TestTarvoCore::captureJpeg()
{
    QFETCH(int, result);
    QFETCH(int, expectedSize);
    m_fake->captureJpegResult = result;
    const std::optional<QByteArray> jpeg = m_core->captureJpeg();
    QCOMPARE(m_fake->captureJpegCalls, 1);
    QCOMPARE(m_fake->lastCapacity, TarvoCore::JpegCapacity);
    QCOMPARE(m_fake->lastQuality, 55);
    QCOMPARE(jpeg.has_value(), expectedSize >= 0);
    if (jpeg)
        QVERIFY(*jpeg == expectedBytes(expectedSize, 1));
}

// The output buffers are kept between calls: a short result after a long one must not carry
// any of the earlier bytes, and earlier results must not change afterwards.
void TestTarvoCore::successiveCapturesAreTheirOwn()
{
    m_fake->captureFrameResult = 5000;
    const QByteArray first = m_core->captureFrame().value();
    m_fake->captureFrameResult = 40;
    const QByteArray second = m_core->captureFrame().value();
    // The third call yields nothing, and both earlier arrays are compared only after it, so a
    // result that still pointed into the kept buffer would show up.
    m_fake->captureFrameResult = 0;
    QVERIFY(!m_core->captureFrame());
    QVERIFY(first == expectedBytes(5000, 1));
    QVERIFY(second == expectedBytes(40, 2));
}

void TestTarvoCore::decodeFrame_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("expectFrame");
    QTest::newRow("small picture") << 0 << 3 << 2 << true;
    QTest::newRow("one pixel") << 0 << 1 << 1 << true;
    // 1024 x 2048 pixels at 4 bytes each are 8,388,608 bytes. The row with height 2049 needs 4,096
    // bytes more and must be refused.
    QTest::newRow("exactly the capacity") << 0 << 1024 << 2048 << true;
    QTest::newRow("full HD") << 0 << 1920 << 1080 << true;
    QTest::newRow("core failure") << 1 << 3 << 2 << false;
    QTest::newRow("negative result") << -5 << 3 << 2 << false;
    QTest::newRow("zero width") << 0 << 0 << 10 << false;
    QTest::newRow("zero height") << 0 << 10 << 0 << false;
    QTest::newRow("negative width") << 0 << -3 << 2 << false;
    // The product of -2 and -2 is a harmless looking 4, so each side has to be checked by itself.
    QTest::newRow("both negative") << 0 << -2 << -2 << false;
    QTest::newRow("one row over the capacity") << 0 << 1024 << 2049 << false;
    // 65536 x 65536 is 2^32, which becomes 0 in 32-bit arithmetic and would then pass a capacity
    // check.
    QTest::newRow("size wraps in 32 bits") << 0 << 65536 << 65536 << false;
    // Here the pixel count still fits a signed 64-bit integer, but four times that number does
    // not.
    QTest::newRow("largest") << 0 << INT32_MAX << INT32_MAX << false;
}

// A frame is returned only if the status is 0 and the reported size is positive and within
// capacity. Its pixels then take exactly width x height x 4 bytes.
void TestTarvoCore::decodeFrame()
{
    QFETCH(int, result);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, expectFrame);
    m_fake->decodeResult = result;
    m_fake->decodeWidth = width;
    m_fake->decodeHeight = height;
    const std::optional<DecodedFrame> frame = m_core->decodeFrame(QByteArray("frame"));
    QCOMPARE(m_fake->decodeCalls, 1);
    QCOMPARE(m_fake->lastDecodeCapacity, TarvoCore::DecodeCapacity);
    QCOMPARE(frame.has_value(), expectFrame);
    if (frame) {
        QCOMPARE(frame->width, width);
        QCOMPARE(frame->height, height);
        QVERIFY(frame->pixels == expectedBytes(qsizetype(width) * height * 4, 1));
    }
}

// A stream of frames decodes into one array: the same storage every time, sized to each picture.
void TestTarvoCore::decodeIntoReusesStorage()
{
    DecodedFrame frame;
    m_fake->decodeResult = 0;
    m_fake->decodeWidth = 1920;
    m_fake->decodeHeight = 1080;
    QVERIFY(m_core->decodeFrameInto(QByteArray("first"), frame));
    QCOMPARE(frame.width, 1920);
    QCOMPARE(frame.height, 1080);
    QVERIFY(frame.pixels == expectedBytes(1920 * 1080 * 4, 1));
    // constData() does not detach, so taking the address leaves the array's storage as it is.
    const char *storage = frame.pixels.constData();

    // The picture shrinks from 8,294,400 to 1,280,000 bytes. The array must report the smaller
    // size yet stay at the same address.
    m_fake->decodeWidth = 800;
    m_fake->decodeHeight = 400;
    QVERIFY(m_core->decodeFrameInto(QByteArray("second"), frame));
    QCOMPARE(QSize(frame.width, frame.height), QSize(800, 400));
    QVERIFY(frame.pixels == expectedBytes(800 * 400 * 4, 2));
    QCOMPARE(frame.pixels.constData(), storage);
    QCOMPARE(m_fake->lastDecodeCapacity, TarvoCore::DecodeCapacity);

    // Refused, or a size the core must not report: false, and the frame keeps its size. An
    // array someone else still shares is never written into.
    const QByteArray held = frame.pixels;
    m_fake->decodeResult = 3;
    QVERIFY(!m_core->decodeFrameInto(QByteArray("third"), frame));
    m_fake->decodeResult = 0;
    // 4096 x 4096 x 4 is 67,108,864 bytes, far over capacity, so the call fails even though the
    // core reports success.
    m_fake->decodeWidth = 4096;
    m_fake->decodeHeight = 4096;
    QVERIFY(!m_core->decodeFrameInto(QByteArray("fourth"), frame));
    QCOMPARE(QSize(frame.width, frame.height), QSize(800, 400));
    QCOMPARE(frame.pixels.size(), qsizetype(800 * 400 * 4));

    // `held` still shares the 800 x 400 pixels, so this decode has to go into other storage and
    // leave those bytes alone.
    m_fake->decodeWidth = 2;
    m_fake->decodeHeight = 2;
    QVERIFY(m_core->decodeFrameInto(QByteArray("fifth"), frame));
    QVERIFY(held == expectedBytes(800 * 400 * 4, 2));
    // 16 is 2 x 2 x 4. The call number is 5 because the two refused decodes reached the core and
    // were counted as well.
    QVERIFY(frame.pixels == expectedBytes(16, 5));
}

void TestTarvoCore::decodePassesInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << QByteArray("abc");
    QByteArray binary(200, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(255 - i);
    QTest::newRow("binary with zero bytes") << binary;
}

void TestTarvoCore::decodePassesInput()
{
    QFETCH(QByteArray, input);
    // A failing status is enough, as only what the core received matters here and no picture size
    // has to be set.
    m_fake->decodeResult = -1;
    QVERIFY(!m_core->decodeFrame(input));
    QCOMPARE(m_fake->decodeCalls, 1);
    QCOMPARE(m_fake->lastDecodeLength, int32_t(input.size()));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(m_fake->lastDecodeInput), input.size()), input);
}

void TestTarvoCore::textReachesCore_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("ASCII event") << QStringLiteral("{\"type\":\"mouse_move\",\"x\":5,\"y\":6}")
                                 << QByteArray("{\"type\":\"mouse_move\",\"x\":5,\"y\":6}");
    // The length handed over counts UTF-8 bytes, not characters: é takes two.
    QTest::newRow("two-byte character") << QString::fromUtf8("{\"type\":\"key_down\",\"key\":\"é\"}")
                                        << QByteArray("{\"type\":\"key_down\",\"key\":\"\xc3\xa9\"}");
    // Two characters become six bytes.
    QTest::newRow("Chinese") << QString::fromUtf8("中文") << QByteArray("\xe4\xb8\xad\xe6\x96\x87");
    // One character held as two UTF-16 units in the QString has to arrive as a single four-byte
    // sequence.
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xf0\x9f\x96\xa5") << QByteArray("\xf0\x9f\x96\xa5");
}

void TestTarvoCore::textReachesCore()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, utf8);
    QVERIFY(m_core->sendInput(text));
    QCOMPARE(m_fake->sendInputCalls, 1);
    QCOMPARE(m_fake->lastTextLength, int32_t(utf8.size()));
    QCOMPARE(QByteArray(m_fake->lastText, m_fake->lastTextLength), utf8);
}

// The core would see such a text cut short at the zero byte, which is not the text given.
void TestTarvoCore::textWithZeroByteIsNotPassed()
{
    // The explicit length of 24 covers 19 characters of JSON, the zero byte and "tail". Without it
    // the conversion would stop at the zero.
    QVERIFY(!m_core->sendInput(QString::fromLatin1("{\"type\":\"key_down\"}\0tail", 24)));
    QCOMPARE(m_fake->sendInputCalls, 0);
}

// The control block must be at the same address for the second instance, and its counters run on:
// two inits, but one shutdown, because destroying an instance already shut down adds none.
void TestTarvoCore::secondInstanceAfterShutdown()
{
    QVERIFY(m_core->init());
    m_core->shutdown();
    m_core.reset();

    TarvoCore second;
    QCOMPARE(loadedFake(), m_fake);
    QVERIFY(second.init());
    QCOMPARE(m_fake->initCalls, 2);
    QCOMPARE(m_fake->shutdownCalls, 1);
    m_fake->captureFrameResult = 10;
    QVERIFY(second.captureFrame() == expectedBytes(10, 1));
}

// Whatever an instance's calls, the core sees one shutdown for each init it counted (0 and -2,
// "no display", count; other results do not), the last one at the latest when the instance goes.
void TestTarvoCore::instancePairsItsInitWithOneShutdown_data()
{
    QTest::addColumn<QStringList>("calls"); // "init R" (R: the core's result) or "shutdown"
    QTest::addColumn<int>("initCalls");
    QTest::addColumn<int>("shutdownCalls");
    QTest::newRow("init, shutdown") << QStringList{"init 0", "shutdown"} << 1 << 1;
    // The second init succeeds without reaching the core, as the instance is already initialised.
    QTest::newRow("init twice") << QStringList{"init 0", "init 0", "shutdown"} << 1 << 1;
    QTest::newRow("shutdown twice") << QStringList{"init 0", "shutdown", "shutdown"} << 1 << 1;
    QTest::newRow("destroyed while initialised") << QStringList{"init 0"} << 1 << 1;
    QTest::newRow("init again after shutdown") << QStringList{"init 0", "shutdown", "init 0"} << 2 << 2;
    QTest::newRow("shutdown without init") << QStringList{"shutdown"} << 0 << 0;
    QTest::newRow("no display") << QStringList{"init -2", "shutdown"} << 1 << 1;
    QTest::newRow("no display, destroyed") << QStringList{"init -2"} << 1 << 1;
    // Both -2 results and the first 0 reach the core and are counted, the second 0 is not passed
    // on, and each of the three gets its shutdown.
    QTest::newRow("no display, retried until ready")
        << QStringList{"init -2", "init -2", "init 0", "init 0", "shutdown"} << 3 << 3;
    // The core did not count this init, so a shutdown sent for it would have no partner.
    QTest::newRow("refused") << QStringList{"init -1", "shutdown"} << 1 << 0;
    QTest::newRow("refused, then ready") << QStringList{"init -1", "init 0"} << 2 << 1;
    QTest::newRow("other failure") << QStringList{"init 1"} << 1 << 0;
}

void TestTarvoCore::instancePairsItsInitWithOneShutdown()
{
    QFETCH(QStringList, calls);
    QFETCH(int, initCalls);
    QFETCH(int, shutdownCalls);
    for (const QString &call : calls) {
        if (call == QLatin1String("shutdown")) {
            m_core->shutdown();
            continue;
        }
        // Takes the part after the space: "init -2" gives -2.
        m_fake->initResult = call.section(' ', 1).toInt();
        QCOMPARE(m_core->init(), m_fake->initResult == 0);
    }
    // Destroyed before the counts are compared, so that a shutdown sent by the destructor is
    // included.
    m_core.reset();
    QCOMPARE(m_fake->initCalls, initCalls);
    QCOMPARE(m_fake->shutdownCalls, shutdownCalls);
}

// Each instance decodes with a handle of its own, made on first use and released by shutdown and
// by the destructor. The same binary also runs against stand-ins without (all of) the handle
// exports, where every instance must use the shared decoder instead.
void TestTarvoCore::decodersArePerInstance()
{
    const bool handles = qEnvironmentVariable("TARVO_EXPECT_DECODER_HANDLES", QStringLiteral("1")) == "1";
    m_fake->decodeWidth = 2;
    m_fake->decodeHeight = 2;
    DecodedFrame frame;
    auto other = std::make_unique<TarvoCore>();

    // The two instances take turns, and both decode methods are used on each, so the methods must
    // share one handle per instance.
    QVERIFY(m_core->decodeFrame("a"));
    const int first = m_fake->lastDecoder;
    QVERIFY(other->decodeFrameInto("b", frame));
    const int second = m_fake->lastDecoder;
    QVERIFY(m_core->decodeFrameInto("c", frame));
    QCOMPARE(m_fake->lastDecoder, first);
    QVERIFY(other->decodeFrame("d"));
    QCOMPARE(m_fake->lastDecoder, second);
    if (handles) {
        QVERIFY(first > 0 && second > 0 && first != second);
        // Four decodes but two creations: a handle is kept after its first use.
        QCOMPARE(m_fake->decoderCreateCalls, 2);
        QCOMPARE(m_fake->sharedDecodeCalls, 0);
    } else {
        QCOMPARE(first, 0);
        QCOMPARE(second, 0);
        QCOMPARE(m_fake->sharedDecodeCalls, 4);
    }

    // A shut down instance starts again on a new decoder, which waits for a keyframe.
    m_core->shutdown();
    QCOMPARE(m_fake->decoderDestroyCalls, handles ? 1 : 0);
    QVERIFY(m_core->decodeFrame("e"));
    QVERIFY(handles ? m_fake->lastDecoder > second : m_fake->lastDecoder == 0);
    other.reset();
    m_core.reset();
    QCOMPARE(m_fake->decoderDestroyCalls, m_fake->decoderCreateCalls);
}

// Without a handle of its own a frame is dropped, never handed to the decoder others may share.
void TestTarvoCore::decoderThatCannotBeMadeDropsFrames()
{
    m_fake->decodeWidth = 2;
    m_fake->decodeHeight = 2;
    // Two attempts fail before creation is allowed again. The failure must not be remembered, so
    // the third frame makes a decoder and is decoded.
    m_fake->decoderCreateFails = true;
    DecodedFrame frame;
    QVERIFY(!m_core->decodeFrame("a"));
    QVERIFY(!m_core->decodeFrameInto("b", frame));
    QCOMPARE(m_fake->decodeCalls, 0);
    m_fake->decoderCreateFails = false;
    QVERIFY(m_core->decodeFrame("c"));
    // The failed attempts are not included in this counter.
    QCOMPARE(m_fake->decoderCreateCalls, 1);
    QCOMPARE(m_fake->lastDecoder, 1);
}

// The core's answer passes through as it is; negative values of either kind all mean "none".
void TestTarvoCore::captureDue_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("descriptor");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("wakeDescriptor");
    QTest::newRow("now") << 0 << 9 << 0 << 9;
    QTest::newRow("in 25 ms") << 25 << 9 << 25 << 9;
    // The two values are independent: no time limit can go together with a descriptor to wait on.
    QTest::newRow("on the next change") << -1 << 9 << -1 << 9;
    QTest::newRow("nothing to wait on") << -1 << -1 << -1 << -1;
    // Other negative values come out as -1, so callers see a single form of "none".
    QTest::newRow("odd negatives") << INT32_MIN << -7 << -1 << -1;
}

void TestTarvoCore::captureDue()
{
    QFETCH(int, result);
    QFETCH(int, descriptor);
    QFETCH(int, waitMs);
    QFETCH(int, wakeDescriptor);
    m_fake->dueResult = result;
    m_fake->dueDescriptor = descriptor;
    const std::optional<TarvoCore::CaptureDue> due = m_core->captureDue();
    // Stops the test before the empty optional would be dereferenced below.
    QVERIFY(due);
    QCOMPARE(m_fake->dueCalls, 1);
    QCOMPARE(due->waitMs, waitMs);
    QCOMPARE(due->wakeDescriptor, wakeDescriptor);
}

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TestTarvoCore)
#include "test_tarvo_core.moc"
