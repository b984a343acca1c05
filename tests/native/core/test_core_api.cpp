// The core's C interface as a whole: its life cycle, its configuration, and what it does with
// arguments a careless caller might pass. Runs on a private Xvfb.
#include "CoreCalls.h"

#include <QtTest>

#include <cstdlib>
#include <string>

// The session behind the C functions is shared by the whole process, so each test has to start
// from none. cleanup() sees to that after every test and data row, even one that stopped at a
// failed check.
class TestCoreApi : public QObject
{
    Q_OBJECT

private:
    // The display found at the start. Tests unset or replace DISPLAY and need this to put it back.
    std::string m_display;

    // Everything that needs init must refuse politely without it.
    void verifyAllRefused()
    {
        std::vector<uint8_t> buffer(1024);
        int32_t w = 0, h = 0;
        // Calls that return a status answer 0 for success, so refusal is any other value. The two
        // capture calls return a length, so refusal there is anything below 1.
        QVERIFY(tarvo_capture_start(0, 0, 30) != 0);
        QVERIFY(tarvo_capture_frame(buffer.data(), 1024) < 1);
        QVERIFY(tarvo_capture_jpeg(buffer.data(), 1024, 55) < 1);
        QVERIFY(tarvo_decode_frame(buffer.data(), 16, buffer.data(), 1024, &w, &h) != 0);
        QVERIFY(tarvo_send_input("{\"type\":\"mouse_move\",\"x\":1,\"y\":1}") != 0);
        QVERIFY(tarvo_set_quality(2) != 0);
        // These two have no result to check; they only have to survive without a session. After an
        // init that found no display, the shutdown also gives back that init's count.
        tarvo_capture_stop();
        tarvo_shutdown();
    }

private slots:
    void initTestCase()
    {
        // Checked before the assignment below, because a std::string cannot be made from null. A
        // failure here makes Qt Test skip all the tests.
        const char *display = std::getenv("DISPLAY");
        QVERIFY2(display, "needs the test's Xvfb");
        m_display = display;
    }

    // The most inits a test holds at once is three, in initIsCountedPerUser, so four shutdowns
    // always reach zero. The surplus ones must do nothing, which callsBeforeInitAreRefused relies
    // on too.
    void cleanup()
    {
        setenv("DISPLAY", m_display.c_str(), 1);
        tarvo_capture_stop();
        // A test that failed half way may still hold several counted inits.
        for (int user = 0; user < 4; ++user)
            tarvo_shutdown();
    }

    void config_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the application's") << QByteArray(kCoreConfig) << true;
        // Both ends of the valid port range, 1 and 65535. The rows with 0, -1 and 70000 lie
        // outside it.
        QTest::newRow("compact") << QByteArray(R"({"rendezvous_port":1,"relay_server_port":65535})") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("truncated") << QByteArray(R"({"rendezvous_port": 21115, )") << false;
        QTest::newRow("array") << QByteArray(R"([21115, 21116])") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("relay missing") << QByteArray(R"({"rendezvous_port": 21115})") << false;
        QTest::newRow("port as text") << QByteArray(R"({"rendezvous_port": "21115", "relay_server_port": 21116})")
                                      << false;
        // A fraction must be refused, not cut down to 21115.
        QTest::newRow("port fraction") << QByteArray(R"({"rendezvous_port": 21115.5, "relay_server_port": 21116})")
                                       << false;
        QTest::newRow("port zero") << QByteArray(R"({"rendezvous_port": 0, "relay_server_port": 21116})") << false;
        QTest::newRow("port too big") << QByteArray(R"({"rendezvous_port": 21115, "relay_server_port": 70000})")
                                      << false;
        QTest::newRow("port negative") << QByteArray(R"({"rendezvous_port": -1, "relay_server_port": 21116})") << false;
        // A complete, valid object comes first here, so the parser has to look beyond its end to
        // refuse this.
        QTest::newRow("trailing garbage") << QByteArray(std::string(kCoreConfig).append(" x").c_str()) << false;
    }

    void config()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, accepted);
        // An accepted row leaves its session open; cleanup() closes it.
        QCOMPARE(tarvo_init(config.constData()), accepted ? 0 : -1);
        if (!accepted)
            verifyAllRefused(); // a refused init leaves nothing half set up
    }

    void nullConfigRefused()
    {
        // Not a row of config_data, because constData() of a QByteArray gives an empty string even
        // when the array is null.
        QCOMPARE(tarvo_init(nullptr), -1);
        verifyAllRefused();
    }

    void withoutDisplayInitFailsCleanly_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("no such server") << QByteArray(":987");
        QTest::newRow("garbage") << QByteArray("not a display");
    }

    void withoutDisplayInitFailsCleanly()
    {
        QFETCH(QByteArray, display);
        // Only the default-constructed row is null. An empty but non-null array would set DISPLAY
        // to an empty string instead.
        if (display.isNull())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.constData(), 1);
        QCOMPARE(tarvo_init(kCoreConfig), TARVO_INIT_NO_DISPLAY);
        // This init still leaves a decoder, as decodingNeedsNoDisplay shows, so the decode call in
        // there has to be refused for its input: 16 zero bytes are no frame.
        verifyAllRefused();
    }

    // A viewer needs no local desktop to decode: a failed init for want of a display still
    // leaves a decoder, a refused configuration does not.
    void decodingNeedsNoDisplay()
    {
        // The frame has to be captured while there is a display. As the first of its stream it is
        // a keyframe, which later sessions can decode without any earlier picture.
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(0, 0, 0), 0);
        const auto keyframe = nextFrame();
        QVERIFY(!keyframe.empty());
        tarvo_shutdown();

        QCOMPARE(tarvo_init("{}"), -1);
        QVERIFY(decode(keyframe).rgba.empty());

        unsetenv("DISPLAY");
        QCOMPARE(tarvo_init(kCoreConfig), TARVO_INIT_NO_DISPLAY);
        const Picture picture = decode(keyframe);
        QVERIFY(!picture.rgba.empty());
        QVERIFY(picture.width > 0 && picture.height > 0);
        // The init without a display was counted, so it takes a shutdown of its own, and the
        // decoder goes with it.
        tarvo_shutdown();
        QVERIFY(decode(keyframe).rgba.empty());
    }

    // Each counted init is one user of the one session: a later user's init keeps the capture
    // that runs, reaches the display an earlier one could not, and the session ends only with
    // the last user's shutdown.
    void initIsCountedPerUser_data()
    {
        QTest::addColumn<bool>("firstHasDisplay");
        QTest::newRow("first user with a display") << true;
        QTest::newRow("first user without one") << false;
    }

    void initIsCountedPerUser()
    {
        QFETCH(bool, firstHasDisplay);
        // The count runs the same way in both rows, since an init that finds no display counts as
        // well: three inits succeed or half succeed, two shutdowns leave one user, and the third
        // ends the session.
        if (!firstHasDisplay)
            unsetenv("DISPLAY");
        QCOMPARE(tarvo_init(kCoreConfig), firstHasDisplay ? 0 : TARVO_INIT_NO_DISPLAY);
        setenv("DISPLAY", m_display.c_str(), 1);
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(0, 0, 0), 0);
        QVERIFY(!decode(nextFrame()).rgba.empty());

        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_init("{}"), -1); // counts nothing
        // An unchanged screen may give no new frame, so one is requested. That it arrives shows
        // the capture is still running.
        QCOMPARE(tarvo_request_keyframe(), 0);
        QVERIFY2(!decode(nextFrame()).rgba.empty(), "a later init stopped the capture");
        tarvo_shutdown();
        tarvo_shutdown();
        QCOMPARE(tarvo_request_keyframe(), 0);
        QVERIFY2(!decode(nextFrame()).rgba.empty(), "a shutdown ended the last user's capture");

        tarvo_shutdown();
        verifyAllRefused();
    }

    void callsBeforeInitAreRefused()
    {
        tarvo_shutdown();
        verifyAllRefused();
    }

    void initShutdownInitCaptures()
    {
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(tarvo_init(kCoreConfig), 0);
            QCOMPARE(tarvo_capture_start(0, 0, 30), 0);
            QVERIFY(!decode(nextFrame()).rgba.empty());
            tarvo_shutdown();
            // Together with the shutdown in verifyAllRefused this makes two without an init. The
            // count must not sink below zero, or the next round's init would not open a session.
            tarvo_shutdown(); // any number of times
            verifyAllRefused();
        }
        // Stop without start, start twice, stop twice.
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        tarvo_capture_stop();
        QCOMPARE(tarvo_capture_start(0, 0, 30), 0);
        // The second start also answers 0, and the stream after it must still open with a frame
        // that decodes.
        QCOMPARE(tarvo_capture_start(0, 0, 30), 0);
        QVERIFY(!decode(nextFrame()).rgba.empty());
        tarvo_capture_stop();
        tarvo_capture_stop();
        std::vector<uint8_t> buffer(kFrameCapacity);
        // The init is still in force here, so it is the stopped capture alone that makes this call
        // return no frame.
        QVERIFY(tarvo_capture_frame(buffer.data(), kFrameCapacity) < 1);
    }

    void captureStartArguments_data()
    {
        QTest::addColumn<int>("display");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("fps");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("application's") << 0 << 0 << 30 << true;
        QTest::newRow("no rate limit") << 0 << 0 << 0 << true;
        QTest::newRow("pointer hidden") << 0 << TARVO_CAPTURE_HIDE_POINTER << 30 << true;
        // Rates from 0 to 240 are accepted, 0 meaning no limit; the next two rows lie just
        // outside.
        QTest::newRow("highest rate") << 0 << 0 << 240 << true;
        QTest::newRow("rate too high") << 0 << 0 << 241 << false;
        QTest::newRow("negative rate") << 0 << 0 << -1 << false;
        QTest::newRow("unknown flag") << 0 << 0x100 << 30 << false;
        QTest::newRow("no such screen") << 5 << 0 << 30 << false;
        QTest::newRow("negative screen") << -1 << 0 << 30 << false;
    }

    void captureStartArguments()
    {
        QFETCH(int, display);
        QFETCH(int, flags);
        QFETCH(int, fps);
        QFETCH(bool, accepted);
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(display, flags, fps) == 0, accepted);
        // A refused start must also leave no capture behind that delivers frames.
        QCOMPARE(nextFrame(accepted ? 5000 : 50).empty(), !accepted);
    }

    // At 1 fps frames are at least three quarters of a second apart, however often the caller
    // asks and even when it wants a keyframe; the owed keyframe comes once the rate allows.
    // Only the lower bound is checked: a slow machine can make frames later, never earlier.
    void rateLimitHoldsBackFrames()
    {
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(0, 0, 1), 0);
        std::vector<uint8_t> buffer(kFrameCapacity);
        QElapsedTimer sinceFirstCall;
        int32_t length = 0;
        QDeadlineTimer deadline(5000);
        do {
            sinceFirstCall.start(); // before the call that delivers, so never late
            // 0 means no frame yet and is asked again until the deadline. A negative length ends
            // the loop at once and fails the check after it.
            length = tarvo_capture_frame(buffer.data(), kFrameCapacity);
        } while (length == 0 && !deadline.hasExpired());
        QVERIFY(length > 0);

        QCOMPARE(tarvo_request_keyframe(), 0);
        const int32_t due = tarvo_capture_due(nullptr);
        // The owed keyframe makes a frame due, so the answer is a wait and not a negative number.
        // At 1 fps the interval is 1000 ms, three quarters of which is 750.
        QVERIFY2(due >= 0 && due <= 750, qPrintable(QString::number(due)));
        deadline.setRemainingTime(5000);
        do {
            length = tarvo_capture_frame(buffer.data(), kFrameCapacity);
            if (length == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (length == 0 && !deadline.hasExpired());
        // Measured from before the call that gave the first frame to after the one that gave the
        // second, so it is never shorter than the real gap. A value under 750 therefore means a
        // frame came early.
        const qint64 spacingMs = sinceFirstCall.elapsed();
        QVERIFY(length > 0);
        QVERIFY2(spacingMs >= 750, qPrintable(QString::number(spacingMs)));

        // The requested keyframe: it opens a stream of its own.
        tarvo_decoder *fresh = tarvo_decoder_create();
        std::vector<uint8_t> out(kDecodeCapacity);
        int32_t w = 0, h = 0;
        QCOMPARE(tarvo_decoder_decode(fresh, buffer.data(), length, out.data(), kDecodeCapacity, &w, &h), 0);
        tarvo_decoder_destroy(fresh);
    }

    void badBuffers_data()
    {
        QTest::addColumn<bool>("nullBuffer");
        QTest::addColumn<int>("cap");
        QTest::newRow("null") << true << kFrameCapacity;
        QTest::newRow("zero cap") << false << 0;
        QTest::newRow("negative cap") << false << -4096;
        // This value has no positive counterpart in 32 bits and turns into a huge size when made
        // unsigned, so the sign has to be checked before either is done.
        QTest::newRow("most negative cap") << false << int(INT32_MIN);
    }

    void badBuffers()
    {
        QFETCH(bool, nullBuffer);
        QFETCH(int, cap);
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(0, 0, 0), 0);
        std::vector<uint8_t> buffer(kFrameCapacity);
        // Each row has one fault: the null pointer comes with a good capacity, the bad capacities
        // with a good pointer.
        uint8_t *pointer = nullBuffer ? nullptr : buffer.data();
        QVERIFY(tarvo_capture_frame(pointer, cap) < 1);
        QVERIFY(tarvo_capture_jpeg(pointer, cap, 55) < 1);
        int32_t w = 0, h = 0;
        // The faulty pair serves first as the output, then as the input.
        QVERIFY(tarvo_decode_frame(buffer.data(), 100, pointer, cap, &w, &h) != 0);
        QVERIFY(tarvo_decode_frame(pointer, cap, buffer.data(), kFrameCapacity, &w, &h) != 0);
        // The stream survives the bad calls and still opens with its keyframe.
        QVERIFY(!decode(nextFrame()).rgba.empty());
    }

    void decodeRefusesWhatItCannotHold()
    {
        QCOMPARE(tarvo_init(kCoreConfig), 0);
        QCOMPARE(tarvo_capture_start(0, 0, 0), 0);
        const auto frame = nextFrame();
        QVERIFY(!frame.empty());
        std::vector<uint8_t> out(kDecodeCapacity);
        int32_t w = -1, h = -1;
        // The frame itself is good in the first two calls; the output is too small, then the width
        // pointer is null. The next two spoil the input instead, with no bytes and with half the
        // frame.
        QVERIFY(tarvo_decode_frame(frame.data(), int32_t(frame.size()), out.data(), 1024, &w, &h) != 0);
        QVERIFY(tarvo_decode_frame(frame.data(), int32_t(frame.size()), out.data(), kDecodeCapacity, nullptr, &h) != 0);
        QVERIFY(tarvo_decode_frame(frame.data(), 0, out.data(), kDecodeCapacity, &w, &h) != 0);
        QVERIFY(tarvo_decode_frame(frame.data(), int32_t(frame.size() / 2), out.data(), kDecodeCapacity, &w, &h) != 0);
        // The same frame, now with nothing wrong, must decode after all four refusals.
        QCOMPARE(tarvo_decode_frame(frame.data(), int32_t(frame.size()), out.data(), kDecodeCapacity, &w, &h), 0);
        QVERIFY(w > 0 && h > 0);
    }

    // The functions can be called but answer -1 to good and bad arguments alike, here without any
    // init.
    void connectionFunctionsAreAbsent()
    {
        uint8_t byte = 0;
        QCOMPARE(tarvo_connect("127.0.0.1", 21116), -1);
        QCOMPARE(tarvo_connect(nullptr, -1), -1);
        QCOMPARE(tarvo_send(&byte, 1), -1);
        QCOMPARE(tarvo_recv(&byte, 1), -1);
    }
};

// The guiless main creates a QCoreApplication, so Qt itself needs no display and the tests are
// free to unset DISPLAY.
QTEST_GUILESS_MAIN(TestCoreApi)
#include "test_core_api.moc"
