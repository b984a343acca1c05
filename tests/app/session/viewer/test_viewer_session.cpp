// The remote session against a host on loopback that streams frames recorded from the real
// native core on this test's virtual display: connecting, decoding in order, counting, the
// frame-rate window, refused frames, the ways a connection ends, and input on the wire.
#include "AppSettings.h"
#include "ClipboardMessage.h"
#include "CursorMessage.h"
#include "DesktopTestSupport.h"
#include "FloodSupport.h"
#include "InputMessages.h"
#include "RemoteDesktopPage.h"
#include "ViewerSession.h"

#include "TrustedHosts.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QTimer>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using State = ViewerSession::State;

class TestViewerSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void connectsAndShowsFrames();
    void frameRateWindow();
    void twoMessagesInOneRead();
    void messageSplitOverThreeReads();
    void refusedFrameChangesNothing_data();
    void refusedFrameChangesNothing();
    void brokenLinkComesBack_data();
    void brokenLinkComesBack();
    void breakNotMendedEndsAsBefore_data();
    void breakNotMendedEndsAsBefore();
    void hostsAnswerEndsTheAttempts();
    void reconnectDelaysGrow_data();
    void reconnectDelaysGrow();
    void nothingListening();
    void connectAttemptTimesOut();
    void overBoundLengthEndsConnection();
    void inputGoesOutAsTwoWrites_data();
    void inputGoesOutAsTwoWrites();
    void inputDroppedUntilConnected();
    void deletedWhileConnecting();
    void deletedWhileStreaming();
    void twoSessionsDecodeTheirOwnStreams();
    void keyframeFloodKeepsMemoryFlat();
    void firstContactAsksThenPins();
    void changedIdentityIsRefused();
    void passwordIsAskedForAndRetried();
    void pointerShapeFromTheHost_data();
    void pointerShapeFromTheHost();
    void byeSaysWhy_data();
    void byeSaysWhy();
    void silentHostIsDetected();
    void clipboardGoesOnlyToTheConnectedHost_data();
    void clipboardGoesOnlyToTheConnectedHost();

private:
    // Delays a hundredth of the real ones: the window lasts 600 ms.
    static constexpr double kQuickReconnect = 0.01;

    // A started session connected to `host`.
    std::unique_ptr<ViewerSession> connectedSession(TestHost &host);
    static bool waitForFrames(ViewerSession &session, int frames);
    static QColor probeColour(const ViewerSession &session);

    RecordedStream m_stream;
};

void TestViewerSession::initTestCase()
{
    m_stream = RecordedStream::record();
    QVERIFY2(m_stream.isComplete(), "no frames recorded from the native core");
    QCOMPARE(m_stream.screenSize, QGuiApplication::primaryScreen()->geometry().size());
}

std::unique_ptr<ViewerSession> TestViewerSession::connectedSession(TestHost &host)
{
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(*session);
    session->setClock([] { return qint64(0); });
    session->start();
    [&] {
        QVERIFY(host.waitForViewer());
        QTRY_COMPARE(session->state(), State::Connected);
    }();
    return session;
}

bool TestViewerSession::waitForFrames(ViewerSession &session, int frames)
{
    return QTest::qWaitFor([&] { return session.frameCount() + session.fps() >= frames; }, 10000);
}

QColor TestViewerSession::probeColour(const ViewerSession &session)
{
    return session.picture().pixelColor(RecordedStream::probe);
}

void TestViewerSession::connectsAndShowsFrames()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(*session);
    QCOMPARE(session->state(), State::Connecting);
    QCOMPARE(RemoteDesktopPage::statusText(*session), QStringLiteral("正在连接..."));
    session->setClock([] { return qint64(0); });
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    session->start();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(session->state(), State::Connected);
    QCOMPARE(states.count(), 1);
    QCOMPARE(RemoteDesktopPage::statusText(*session), QStringLiteral("已连接 127.0.0.1:%1").arg(host.port()));
    QVERIFY(session->isConnected());
    QVERIFY(session->picture().isNull());

    // Keyframe A, the deltas to B, keyframe B: every one decoded, in order.
    host.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*session, 1));
    QCOMPARE(session->pictureSize(), m_stream.screenSize);
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourA));
    host.sendFrames(m_stream.deltasToB);
    QVERIFY(waitForFrames(*session, 1 + int(m_stream.deltasToB.size())));
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourB));
    host.sendFrames({m_stream.keyB});
    QVERIFY(waitForFrames(*session, 2 + int(m_stream.deltasToB.size())));
    QCOMPARE(session->frameCount(), 2 + int(m_stream.deltasToB.size()));
    QCOMPARE(session->fps(), 0); // the clock stood still: no window has closed
    QCOMPARE(session->state(), State::Connected);
}

// The window closes at the first frame one second or more after it opened and shows the frames
// counted in it, that frame included.
void TestViewerSession::frameRateWindow()
{
    TestHost host;
    qint64 now = 0;
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(session);
    session.setClock([&now] { return now; });
    session.start();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(session.state(), State::Connected);
    QSignalSpy decoded(&session, &ViewerSession::frameDecoded);

    auto sendOneAt = [&](qint64 at) {
        now = at;
        host.sendFrames({m_stream.keyB});
        return decoded.wait(10000);
    };
    QVERIFY(sendOneAt(1500000)); // the first frame, 1.5 s after the page opened
    QCOMPARE(session.fps(), 1);
    QCOMPARE(session.frameCount(), 0);
    for (int i = 1; i < 30; ++i) {
        QVERIFY(sendOneAt(1500000 + i * 33333));
        QCOMPARE(session.fps(), 1);
    }
    QCOMPARE(session.frameCount(), 29);
    QVERIFY(sendOneAt(2500000)); // exactly one second later: 29 + this one
    QCOMPARE(session.fps(), 30);
    QCOMPARE(session.frameCount(), 0);
    QVERIFY(sendOneAt(2600000));
    QCOMPARE(session.fps(), 30); // kept until the next window closes
    QCOMPARE(session.frameCount(), 1);
}

void TestViewerSession::twoMessagesInOneRead()
{
    TestHost host;
    auto session = connectedSession(host);
    QSignalSpy decoded(session.get(), &ViewerSession::frameDecoded);
    host.sendFrames({m_stream.keyA, m_stream.keyB});
    QTRY_COMPARE(decoded.count(), 2);
    // Taken in order: the later frame's picture is the one that stays.
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourB));
}

void TestViewerSession::messageSplitOverThreeReads()
{
    TestHost host;
    auto session = connectedSession(host);
    QSignalSpy decoded(session.get(), &ViewerSession::frameDecoded);
    const QByteArray block = PeerMessage::block(m_stream.keyA);
    const qsizetype cut = 4 + m_stream.keyA.size() / 2;

    host.sendRaw(block.left(2)); // half a header
    QTRY_COMPARE(session->bufferedBytes(), 2);
    host.sendRaw(block.mid(2, cut - 2));
    QTRY_COMPARE(session->bufferedBytes(), cut);
    QCOMPARE(decoded.count(), 0);
    host.sendRaw(block.mid(cut));
    QVERIFY(decoded.wait(10000));
    QCOMPARE(session->bufferedBytes(), 0);
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourA));
}

void TestViewerSession::refusedFrameChangesNothing_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("not a frame") << QByteArray("no frame at all, just text");
    // After keyframe B, a delta made from keyframe A is not based on the picture held.
    QTest::newRow("delta of another base") << m_stream.deltasToB.first();
    QTest::newRow("keyframe cut short") << m_stream.keyA.left(m_stream.keyA.size() / 2);
}

void TestViewerSession::refusedFrameChangesNothing()
{
    QFETCH(QByteArray, payload);
    TestHost host;
    qint64 now = 2000000;
    auto session = connectedSession(host);
    session->setClock([&now] { return now; });
    host.sendFrames({m_stream.keyB});
    QVERIFY(waitForFrames(*session, 1));
    QTRY_VERIFY(!session->picture().isNull());
    const qint64 pictureKey = session->picture().cacheKey();
    const int count = session->frameCount();

    QSignalSpy dropped(session.get(), &ViewerSession::frameDropped);
    QSignalSpy decoded(session.get(), &ViewerSession::frameDecoded);
    QSignalSpy pictures(session.get(), &ViewerSession::pictureChanged);
    now += 5000000; // a window would close if this frame were counted
    host.sendFrames({payload});
    QVERIFY(dropped.wait(10000));
    QCOMPARE(decoded.count(), 0);
    QCOMPARE(pictures.count(), 0);
    QCOMPARE(session->frameCount(), count);
    QCOMPARE(session->fps(), 0);
    QCOMPARE(session->picture().cacheKey(), pictureKey);

    // The stream goes on.
    host.sendFrames({m_stream.keyA});
    QVERIFY(decoded.wait(10000));
    QCOMPARE(session->fps(), count + 1);
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourA));
}

enum class Break { Closed, Silent };
Q_DECLARE_METATYPE(Break)

// A connection that goes without the host's word, or goes quiet, is a break: the session says
// so over the last picture, connects again with the same password and shows the new stream.
void TestViewerSession::brokenLinkComesBack_data()
{
    QTest::addColumn<Break>("cut");
    QTest::newRow("closed without a word") << Break::Closed;
    QTest::newRow("silent") << Break::Silent;
}

void TestViewerSession::brokenLinkComesBack()
{
    QFETCH(Break, cut);
    TestHost host;
    auto session = connectedSession(host);
    session->setReconnectScale(kQuickReconnect);
    host.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*session, 1));
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourA));
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);

    if (cut == Break::Closed)
        host.closeConnection();
    else
        session->setSilenceLimit(std::chrono::milliseconds(300));
    QVERIFY(states.wait(10000));
    QCOMPARE(states.first().first().value<State>(), State::Reconnecting);
    QCOMPARE(RemoteDesktopPage::statusText(*session), QStringLiteral("连接已断开，正在重新连接…（第 1 次）"));
    QVERIFY(!session->isConnected());
    QVERIFY(closeTo(probeColour(*session), RecordedStream::colourA)); // the last picture stays

    QTRY_COMPARE_WITH_TIMEOUT(host.connections(), 2, 10000);
    QTRY_COMPARE(session->state(), State::Connected);
    QCOMPARE(session->error(), ViewerSession::Error::None);
    const int framesBefore = session->frameCount();
    host.sendFrames({m_stream.keyB});
    QVERIFY(waitForFrames(*session, framesBefore + 1));
    QTRY_VERIFY(closeTo(probeColour(*session), RecordedStream::colourB));
}

// Not back within the window: the session ends with what the break would have said.
void TestViewerSession::breakNotMendedEndsAsBefore_data()
{
    QTest::addColumn<Break>("cut");
    QTest::addColumn<ViewerSession::Error>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << Break::Closed << ViewerSession::Error::None << QStringLiteral("连接已断开");
    QTest::newRow("silent") << Break::Silent << ViewerSession::Error::HostSilent
                            << QStringLiteral("连接已断开: 对方已无响应 (30 秒内未收到任何数据)");
}

void TestViewerSession::breakNotMendedEndsAsBefore()
{
    QFETCH(Break, cut);
    QFETCH(ViewerSession::Error, error);
    QFETCH(QString, text);
    TestHost host;
    auto session = connectedSession(host);
    session->setReconnectScale(kQuickReconnect);
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    host.stopListening();
    if (cut == Break::Closed)
        host.closeConnection();
    else
        session->setSilenceLimit(std::chrono::milliseconds(300));

    QTRY_COMPARE_WITH_TIMEOUT(session->state(), State::Disconnected, 10000);
    QCOMPARE(session->error(), error);
    QCOMPARE(RemoteDesktopPage::statusText(*session), text);
    // Each new attempt was news to the page.
    const auto attempts = std::count_if(states.cbegin(), states.cend(), [](const QList<QVariant> &change) {
        return change.first().value<State>() == State::Reconnecting;
    });
    QVERIFY2(attempts >= 3, qPrintable(QString::number(attempts)));
    QCOMPARE(host.connections(), 1);
}

// The host answers the new attempt with a refusal (its code was used up): that is the end,
// with the question the user can answer.
void TestViewerSession::hostsAnswerEndsTheAttempts()
{
    TestHost host;
    auto session = connectedSession(host);
    session->setReconnectScale(kQuickReconnect);
    host.keys().access()->renewCode();
    host.closeConnection();
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), State::Failed, 10000);
    QCOMPARE(session->error(), ViewerSession::Error::WrongPassword);
    QCOMPARE(RemoteDesktopPage::statusText(*session), QStringLiteral("连接失败: 密码错误"));
    session->retryWithPassword(host.code());
    QTRY_COMPARE(session->state(), State::Connected);
}

void TestViewerSession::reconnectDelaysGrow_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("first") << 1 << 1000;
    QTest::newRow("second") << 2 << 2000;
    QTest::newRow("fourth") << 4 << 8000;
    QTest::newRow("fifth, the longest") << 5 << 15000;
    QTest::newRow("fortieth, no overflow") << 40 << 15000;
}

void TestViewerSession::reconnectDelaysGrow()
{
    QFETCH(int, attempt);
    QFETCH(int, delayMs);
    QCOMPARE(ViewerSession::reconnectDelay(attempt).count(), delayMs);
}

void TestViewerSession::nothingListening()
{
    ViewerSession session(QStringLiteral("127.0.0.1"), closedPort(), QString());
    QSignalSpy states(&session, &ViewerSession::stateChanged);
    session.start();
    QVERIFY(states.wait(10000));
    QCOMPARE(session.state(), State::Failed);
    QVERIFY2(RemoteDesktopPage::statusText(session).startsWith(QStringLiteral("连接失败: ")),
             qPrintable(RemoteDesktopPage::statusText(session)));
    QVERIFY(RemoteDesktopPage::statusText(session).size() > QStringLiteral("连接失败: ").size());
    QVERIFY(!session.isConnected());
    QCOMPARE(states.count(), 1);
}

// A listener whose accept queue is full drops further connection requests, so the attempt
// hangs until the session's own bound ends it.
void TestViewerSession::connectAttemptTimesOut()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    QList<QTcpSocket *> fillers;
    for (int i = 0; i < 3; ++i) {
        auto *filler = new QTcpSocket(this);
        filler->connectToHost(QHostAddress::LocalHost, port);
        fillers << filler;
    }
    QVERIFY(QTest::qWaitFor([&] { return fillers.first()->state() == QAbstractSocket::ConnectedState; }, 2000));

    ViewerSession session(QStringLiteral("127.0.0.1"), port, QString());
    QSignalSpy states(&session, &ViewerSession::stateChanged);
    QElapsedTimer clock;
    clock.start();
    session.start();
    QVERIFY(states.wait(int(ViewerSession::kConnectTimeout.count()) + 5000));
    QCOMPARE(session.state(), State::Failed);
    QVERIFY2(RemoteDesktopPage::statusText(session).startsWith(QStringLiteral("连接失败: ")),
             qPrintable(RemoteDesktopPage::statusText(session)));
    QVERIFY(clock.elapsed() >= int(ViewerSession::kConnectTimeout.count()) - 100);
    qDeleteAll(fillers);
    ::close(listener);
}

void TestViewerSession::overBoundLengthEndsConnection()
{
    TestHost host;
    auto session = connectedSession(host);
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    host.sendRaw(PeerMessage::header(PeerMessage::FrameBound + 1) + QByteArray(1000, 'x'));
    QTRY_COMPARE(states.count(), 2);
    QCOMPARE(states.at(0).first().value<State>(), State::ConnectionError);
    QCOMPARE(states.at(1).first().value<State>(), State::Disconnected);
    QCOMPARE(RemoteDesktopPage::statusText(*session), QStringLiteral("连接已断开"));
    QTRY_VERIFY(host.viewerGone());
}

void TestViewerSession::inputGoesOutAsTwoWrites_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("move") << InputMessages::mouseMove({413, 300});
    QTest::newRow("e acute") << InputMessages::key(true, QStringLiteral("é"));
    QTest::newRow("empty") << QByteArray();
}

void TestViewerSession::inputGoesOutAsTwoWrites()
{
    QFETCH(QByteArray, message);
    TestHost host;
    auto session = connectedSession(host);
    session->sendInput(message);
    const QByteArray expected = PeerMessage::header(quint32(message.size())) + message;
    QTRY_COMPARE(host.received(), expected);
}

// Nothing is queued for later: before the connection is up an event is simply dropped.
void TestViewerSession::inputDroppedUntilConnected()
{
    TestHost host;
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(session);
    session.start();
    session.sendInput(InputMessages::key(true, QStringLiteral("a")));
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(session.state(), State::Connected);
    session.sendInput(InputMessages::key(false, QStringLiteral("a")));
    QTRY_COMPARE(host.messages(), QList<QByteArray>{InputMessages::key(false, QStringLiteral("a"))});
}

void TestViewerSession::deletedWhileConnecting()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(*session);
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    session->start();
    QCOMPARE(session->state(), State::Connecting);
    session.reset();
    // The attempt is abandoned: a connection the host may have seen is closed again.
    if (host.waitForViewer())
        QTRY_VERIFY(host.viewerGone());
    QCOMPARE(states.count(), 0);
}

// Frames still being decoded when the session goes change nothing and crash nothing.
void TestViewerSession::deletedWhileStreaming()
{
    TestHost host;
    auto session = connectedSession(host);
    QList<QByteArray> burst;
    for (int i = 0; i < 20; ++i)
        burst << m_stream.keyA << m_stream.keyB;
    host.sendFrames(burst);
    QVERIFY(QTest::qWaitFor([&] { return session->frameCount() > 0; }, 10000));
    session.reset();
    QTRY_VERIFY(host.viewerGone());

    // The next session initialises the core afresh and decodes as before.
    auto next = connectedSession(host);
    QTRY_COMPARE(host.connections(), 2);
    host.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*next, 1));
    QTRY_VERIFY(closeTo(probeColour(*next), RecordedStream::colourA));
}

// Two sessions in one process, each in the middle of its own stream: the deltas of one apply to
// its own picture whatever the other decoded in between.
void TestViewerSession::twoSessionsDecodeTheirOwnStreams()
{
    TestHost hostA;
    TestHost hostB;
    auto first = connectedSession(hostA);
    auto second = connectedSession(hostB);
    QSignalSpy dropped(first.get(), &ViewerSession::frameDropped);

    hostA.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*first, 1));
    hostB.sendFrames({m_stream.keyB});
    QVERIFY(waitForFrames(*second, 1));
    hostA.sendFrames(m_stream.deltasToB);
    QVERIFY(waitForFrames(*first, 1 + int(m_stream.deltasToB.size())));
    QCOMPARE(dropped.count(), 0);
    QTRY_VERIFY(closeTo(probeColour(*first), RecordedStream::colourB));
    QVERIFY(closeTo(probeColour(*second), RecordedStream::colourB));

    // And the other way round: the second starts over from A while the first stays on B.
    hostB.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*second, 2));
    QTRY_VERIFY(closeTo(probeColour(*second), RecordedStream::colourA));
    QVERIFY(closeTo(probeColour(*first), RecordedStream::colourB));
}

// A host writes small valid keyframes as fast as the connection takes them. The viewer never
// has more than a couple waiting for its decoder, its memory stays within a bound, and once the
// host is gone the session ends without decoding a backlog for long.
void TestViewerSession::keyframeFloodKeepsMemoryFlat()
{
    TestHost host;
    auto session = connectedSession(host);
    // The first picture sets up what every later one reuses.
    host.sendFrames({m_stream.keyA});
    QVERIFY(waitForFrames(*session, 1));
    MemoryPeak memory;
    int mostInFlight = 0;
    int mostWaiting = 0;
    const auto count = [&] {
        mostInFlight = std::max(mostInFlight, session->framesInFlight());
        mostWaiting = std::max(mostWaiting, session->framesWaiting());
    };
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, count);
    sampler.start(10);
    connect(session.get(), &ViewerSession::frameDecoded, this, count);

    QByteArray batch;
    while (batch.size() < 256 * 1024)
        batch += PeerMessage::block(m_stream.keyA);
    {
        SocketFlooder writer(static_cast<QSslSocket *>(host.peer()), batch);
        QTest::qWait(3000);
        writer.finish();
        QVERIFY(writer.written() > SocketFlooder::kBacklog);
    }
    session->setReconnectScale(kQuickReconnect);
    host.stopListening();
    host.closeConnection();

    // The end of the stream is seen once the few frames still waiting are decoded.
    QTRY_COMPARE(session->state(), State::Disconnected);
    QTRY_COMPARE(session->framesInFlight() + session->framesWaiting(), 0);
    sampler.stop();
    QVERIFY(session->frameCount() > 0);
    QVERIFY2(mostInFlight <= ViewerSession::kFramesInFlight, qPrintable(QString::number(mostInFlight)));
    QVERIFY2(mostWaiting <= ViewerSession::kFramesWaiting, qPrintable(QString::number(mostWaiting)));
    memory.sample();
    const qint64 growthKiB = memory.growthKiB();
    qInfo("resident memory grew by %lld KiB under the flood", growthKiB);
    QVERIFY2(growthKiB < 64 * 1024, qPrintable(QString::number(growthKiB)));
}

// A host seen for the first time stops the session before the code is used; once the user
// trusts the fingerprint shown, the session goes on, and the host is pinned for next time.
void TestViewerSession::firstContactAsksThenPins()
{
    TestHost host;
    QTemporaryDir dir;
    TrustedHosts trusted(dir.filePath(QStringLiteral("trusted-hosts.json")));
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    session.setTrustedHosts(&trusted);
    session.setPassword(host.code());
    session.start();
    QTRY_COMPARE(session.state(), State::AwaitingTrust);
    QCOMPARE(session.seenFingerprint(), host.keys().fingerprint());
    QCOMPARE(RemoteDesktopPage::statusText(session), QStringLiteral("首次连接此主机"));
    QCOMPARE(host.connections(), 0);
    QVERIFY(trusted.fingerprintFor(session.address()).isEmpty());

    session.trustSeenHost();
    QTRY_COMPARE(session.state(), State::Connected);
    QCOMPARE(host.connections(), 1);
    QCOMPARE(trusted.fingerprintFor(session.address()), host.keys().fingerprint());
    session.close();

    ViewerSession again(QStringLiteral("127.0.0.1"), host.port(), QString());
    again.setTrustedHosts(&trusted);
    again.setPassword(host.code());
    again.start();
    QTRY_COMPARE(again.state(), State::Connected);
}

// A pinned host that shows another key is refused, with no way on, before any password is used.
void TestViewerSession::changedIdentityIsRefused()
{
    TestHost host;
    QTemporaryDir dir;
    TrustedHosts trusted(dir.filePath(QStringLiteral("trusted-hosts.json")));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(host.port());
    QVERIFY(trusted.trust(address, QByteArray(32, '\x42')));
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    session.setTrustedHosts(&trusted);
    session.setPassword(host.code());
    session.start();
    QTRY_COMPARE(session.state(), State::Failed);
    QCOMPARE(session.error(), ViewerSession::Error::HostChanged);
    QVERIFY2(RemoteDesktopPage::statusText(session).contains(QStringLiteral("主机身份已改变")),
             qPrintable(RemoteDesktopPage::statusText(session)));
    session.trustSeenHost();
    session.retryWithPassword(host.code());
    QCOMPARE(session.state(), State::Failed);
    QCOMPARE(trusted.fingerprintFor(address), QByteArray(32, '\x42'));
    QCOMPARE(host.keys().access()->refusedAttempts(), 0);
}

void TestViewerSession::passwordIsAskedForAndRetried()
{
    TestHost host;
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    session.setKnownFingerprint(host.keys().fingerprint());
    session.start();
    QTRY_COMPARE(session.state(), State::AwaitingPassword);
    QCOMPARE(host.keys().access()->refusedAttempts(), 0);

    session.retryWithPassword(QStringLiteral("ZZZZZZ"));
    QTRY_COMPARE(session.state(), State::Failed);
    QCOMPARE(session.error(), ViewerSession::Error::WrongPassword);
    QCOMPARE(RemoteDesktopPage::statusText(session), QStringLiteral("连接失败: 密码错误"));
    QTRY_COMPARE(host.keys().access()->refusedAttempts(), 1);

    session.retryWithPassword(host.code());
    QTRY_COMPARE(session.state(), State::Connected);
    QVERIFY(host.waitForViewer());
}

void TestViewerSession::byeSaysWhy_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("access off") << int(ControlMessage::ByeReason::AccessOff) << int(ViewerSession::Error::AccessOff)
                                << QStringLiteral("连接已断开: 对方已拒绝接入");
    QTest::newRow("stopped") << int(ControlMessage::ByeReason::Stopped) << int(ViewerSession::Error::HostStopped)
                             << QStringLiteral("连接已断开: 对方已停止共享");
}

void TestViewerSession::pointerShapeFromTheHost_data()
{
    QTest::addColumn<QByteArray>("payload"); // after a good shape
    QTest::addColumn<QSize>("shapeSize");    // the shape shown afterwards; 0 x 0: none
    QImage other(9, 18, QImage::Format_ARGB32_Premultiplied);
    other.fill(Qt::white);
    QTest::newRow("a new shape") << CursorMessage::shape(other, QPoint(4, 9)) << QSize(9, 18);
    QTest::newRow("back in the picture") << CursorMessage::inPicture() << QSize(0, 0);
    // Refused: the shape shown stays, and so does the session.
    QTest::newRow("malformed") << QByteArray(R"({"type":"cursor_shape","width":9,"height":18,"hot_x":0,"hot_y":0,"png":"@@"})")
                               << QSize(16, 24);
    QTest::newRow("larger than a pointer may be")
        << CursorMessage::shape(QImage(300, 300, QImage::Format_ARGB32_Premultiplied), QPoint())
               .replace(R"("width":256)", R"("width":300)")
               .replace(R"("height":256)", R"("height":300)")
        << QSize(16, 24);
    QTest::newRow("over the byte bound")
        << QByteArray(R"({"type":"cursor_shape","png":")") + QByteArray(CursorMessage::kMaxShapeBytes, 'A')
               + QByteArray(R"("})")
        << QSize(16, 24);
    QTest::newRow("malformed position") << QByteArray(R"({"type":"cursor_position","x":"far"})") << QSize(16, 24);
}

// What the host says of its pointer: shapes within bounds are shown, others change nothing, and
// the stream goes on either way.
void TestViewerSession::pointerShapeFromTheHost()
{
    QFETCH(QByteArray, payload);
    QFETCH(QSize, shapeSize);
    TestHost host;
    auto session = connectedSession(host);
    QVERIFY(session->pointerShape().image.isNull()); // in the picture, until the host says otherwise
    QSignalSpy shapes(session.get(), &ViewerSession::pointerShapeChanged);
    QImage arrow(16, 24, QImage::Format_ARGB32_Premultiplied);
    arrow.fill(Qt::black);
    host.sendRaw(PeerMessage::block(CursorMessage::shape(arrow, QPoint(1, 2))));
    QVERIFY(shapes.wait(10000));
    QCOMPARE(session->pointerShape().image.size(), QSize(16, 24));
    QCOMPARE(session->pointerShape().hotSpot, QPoint(1, 2));

    QSignalSpy decoded(session.get(), &ViewerSession::frameDecoded);
    host.sendRaw(PeerMessage::block(payload));
    host.sendFrames({m_stream.keyA}); // after the message, so handled after it
    QVERIFY(decoded.wait(10000));
    QCOMPARE(session->pointerShape().image.size(), shapeSize);
    QCOMPARE(session->state(), State::Connected);
}

void TestViewerSession::byeSaysWhy()
{
    QFETCH(int, reason);
    QFETCH(int, error);
    QFETCH(QString, text);
    TestHost host;
    auto session = connectedSession(host);
    host.sendRaw(PeerMessage::block(ControlMessage::bye(ControlMessage::ByeReason(reason))));
    host.closeConnection();
    QTRY_COMPARE(session->state(), State::Disconnected);
    QCOMPARE(int(session->error()), error);
    QCOMPARE(RemoteDesktopPage::statusText(*session), text);
}

// A host that sends nothing at all, not even keep-alives, is taken for gone; keep-alives alone
// keep the session.
void TestViewerSession::silentHostIsDetected()
{
    TestHost host;
    auto session = connectedSession(host);
    session->setSilenceLimit(std::chrono::milliseconds(600));
    for (int i = 0; i < 6; ++i) {
        host.sendRaw(PeerMessage::block({}));
        QTest::qWait(150);
    }
    QCOMPARE(session->state(), State::Connected);
    QTRY_COMPARE(session->state(), State::Reconnecting);
}

void TestViewerSession::clipboardGoesOnlyToTheConnectedHost_data()
{
    QTest::addColumn<bool>("on");
    QTest::newRow("switch on") << true;
    QTest::newRow("switch off") << false;
}

// A copy made before the link is up is not announced on it, and a text taken from the host is
// not announced back; with the switch off nothing at all is said, and nothing is taken.
void TestViewerSession::clipboardGoesOnlyToTheConnectedHost()
{
    QFETCH(bool, on);
    QTemporaryDir home;
    const QByteArray oldAppData = qgetenv("APPDATA");
    qputenv("APPDATA", home.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("APPDATA", oldAppData); });
    QVERIFY(AppSettings().setClipboardSyncEnabled(on));
    QClipboard *clipboard = QGuiApplication::clipboard();

    TestHost host;
    ViewerSession session(QStringLiteral("127.0.0.1"), host.port(), QString());
    host.prepare(session);
    QSignalSpy opened(&session, &ViewerSession::streamOpened);
    session.start();
    clipboard->setText(QStringLiteral("before the link"));
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(opened.count(), 1);

    const QString copied = QStringLiteral("主控端复制 🎉");
    clipboard->setText(copied);
    if (!on) {
        host.sendRaw(PeerMessage::block(ClipboardMessage::request(2)));
        host.sendRaw(PeerMessage::block(ClipboardMessage::notify(1)));
        host.sendRaw(PeerMessage::block(ClipboardMessage::text(1, QStringLiteral("unasked"))));
        // Once an input event has come through, everything before it was handled.
        session.sendInput(InputMessages::key(true, QStringLiteral("a")));
        QTRY_COMPARE(host.messages(), QList<QByteArray>{InputMessages::key(true, QStringLiteral("a"))});
        QCOMPARE(clipboard->text(), copied);
        return;
    }
    QTRY_COMPARE(host.messages(), QList<QByteArray>{ClipboardMessage::notify(2)});
    host.sendRaw(PeerMessage::block(ClipboardMessage::request(2)));
    host.sendRaw(PeerMessage::block(ClipboardMessage::notify(1)));
    const QList<QByteArray> asked{ClipboardMessage::notify(2), ClipboardMessage::text(2, copied),
                                  ClipboardMessage::request(1)};
    QTRY_COMPARE(host.messages(), asked);
    const QString fromHost = QStringLiteral("被控端的文字 🌏");
    host.sendRaw(PeerMessage::block(ClipboardMessage::text(1, fromHost)));
    QTRY_COMPARE(clipboard->text(), fromHost);
    host.sendRaw(PeerMessage::block(ClipboardMessage::notify(3)));
    QTRY_COMPARE(host.messages(), asked + QList<QByteArray>{ClipboardMessage::request(3)});
}

QTEST_MAIN(TestViewerSession)
#include "test_viewer_session.moc"
