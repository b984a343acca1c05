// The sharing server with real sockets and the real core on a private Xvfb display: statuses,
// keyframes for every viewer, access control and the access code, the handshake's bounds, stop
// and restart, input into a real X window, bad input and viewers that stop reading.
#include "CursorMessage.h"
#include "HostPage.h"
#include "PeerMessage.h"
#include "SharingServer.h"
#include "TestViewer.h"
#include "ViewerLink.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "XTestScreen.h"

namespace {

constexpr uint32_t kBlue = 0x3366CC;

// Input events that reached the test's window so far, read without blocking so that the host,
// which runs in this same event loop, can deliver them.
class WindowEvents
{
public:
    explicit WindowEvents(XTestScreen &screen)
        : m_screen(screen)
    {
    }

    const XEvent *find(int type)
    {
        while (XPending(m_screen.display()) > 0) {
            XEvent event;
            XNextEvent(m_screen.display(), &event);
            m_seen.push_back(event);
        }
        for (const XEvent &event : m_seen)
            if (event.type == type)
                return &event;
        return nullptr;
    }

private:
    XTestScreen &m_screen;
    std::vector<XEvent> m_seen;
};

} // namespace

class TestSharingServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startShowsAddress();
    void startWhileSharingDoesNothing();
    void viewerGetsKeyframeOfTheScreen();
    void secondViewerGetsItsOwnKeyframe();
    void pointerMovedByAProgramShows();
    void pointerLeftOutWhileEveryViewerDrawsIt();
    void leavingViewersUpdateStatus();
    void rateCountsFramesSinceItsLastComputation();
    void accessOffEndsEverySession();
    void codeWorksForOneSession();
    void codeOutlivesACutFor_data();
    void codeOutlivesACutFor();
    void handshakeFloodIsBounded();
    void oldStreamClientInjectsNothing();
    void silentViewerIsClosed();
    void stopClosesEverythingThenStartsAgain();
    void portTakenLeavesSharingOff();
    void inputReachesTheWindow_data();
    void inputReachesTheWindow();
    void badInputIsDroppedAndTheLinkStays();
    void qualityFollowsTheViewers();
    void badQualityRequestsChangeNothing_data();
    void badQualityRequestsChangeNothing();
    void oversizedInputClosesOnlyThatViewer();
    void slowViewerDoesNotHoldUpOthers();
    void stuckViewerIsClosed();

private:
    TestHostKeys m_keys;
    std::unique_ptr<SharingServer> startServer();
    std::unique_ptr<TestViewer> connectViewer(SharingServer &server);
    void changeScreen(uint32_t rgb);

    std::unique_ptr<XTestScreen> m_screen;
    QString m_sharingStatus;
};

void TestSharingServer::initTestCase()
{
    qRegisterMetaType<ViewerLink *>();
    m_screen = std::make_unique<XTestScreen>();
    QVERIFY2(m_screen->isOpen(), "no X display");
}

void TestSharingServer::init()
{
    m_screen->fill(0, 0, m_screen->width(), m_screen->height(), kBlue);
    m_screen->sync();
    m_screen->dropEvents();
}

void TestSharingServer::cleanup()
{
    m_screen->dropEvents();
}

std::unique_ptr<SharingServer> TestSharingServer::startServer()
{
    auto server = std::make_unique<SharingServer>(0);
    server->setSecurity(m_keys.identity(), m_keys.access());
    server->initCore();
    server->startSharing();
    [&] { QTRY_COMPARE(server->state(), SharingServer::State::Sharing); }();
    m_sharingStatus = HostPage::statusText(*server);
    return server;
}

std::unique_ptr<TestViewer> TestSharingServer::connectViewer(SharingServer &server)
{
    const int before = server.viewerCount();
    auto viewer = std::make_unique<TestViewer>(quint16(server.port()), m_keys);
    [&] { QTRY_COMPARE(server.viewerCount(), before + 1); }();
    return viewer;
}

void TestSharingServer::changeScreen(uint32_t rgb)
{
    m_screen->fill(40, 40, 200, 120, rgb);
    m_screen->sync();
}

void TestSharingServer::startShowsAddress()
{
    SharingServer server(0);
    server.setSecurity(m_keys.identity(), m_keys.access());
    QSignalSpy states(&server, &SharingServer::stateChanged);
    QCOMPARE(HostPage::statusText(server), QStringLiteral("未启动"));
    server.initCore();
    QTRY_COMPARE(HostPage::statusText(server), QStringLiteral("核心已初始化"));
    server.startSharing();
    QTRY_COMPARE(server.state(), SharingServer::State::Sharing);
    QVERIFY(server.port() > 0);
    QCOMPARE(HostPage::statusText(server), QStringLiteral("共享中 127.0.0.1:%1").arg(server.port()));
    QCOMPARE(states.count(), 2); // starting, sharing

    // A later address shows on the screen, not in the status built at the start.
    server.setLocalIp(QStringLiteral("192.0.2.7"));
    QCOMPARE(server.localIp(), QStringLiteral("192.0.2.7"));
    QCOMPARE(HostPage::statusText(server), QStringLiteral("共享中 127.0.0.1:%1").arg(server.port()));
}

void TestSharingServer::startWhileSharingDoesNothing()
{
    auto server = startServer();
    const int port = server->port();
    QSignalSpy states(server.get(), &SharingServer::stateChanged);
    server->startSharing();
    QCOMPARE(states.count(), 0);
    QCOMPARE(server->port(), port);
    auto viewer = connectViewer(*server);
    QTRY_VERIFY(viewer->frameCount() >= 1);
}

void TestSharingServer::viewerGetsKeyframeOfTheScreen()
{
    auto server = startServer();
    auto viewer = connectViewer(*server);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (1)"));
    QCOMPARE(server->state(), SharingServer::State::Serving);
    QTRY_VERIFY(viewer->frameCount() >= 1);
    QVERIFY(viewer->frames().first().keyframe);
    QCOMPARE(viewer->frames().first().decodeResult, 0);
    QCOMPARE(viewer->width(), m_screen->width());
    QCOMPARE(viewer->height(), m_screen->height());
    QCOMPARE(viewer->pixel(5, 5), QRgb(0xFF000000 | kBlue));

    // Changes follow as frames the viewer can apply.
    changeScreen(0xEE2222);
    QTRY_COMPARE(viewer->pixel(100, 100), qRgb(0xEE, 0x22, 0x22));
    QVERIFY(viewer->allDecoded());
}

// A pointer moved by a program makes no motion report and draws nothing on the screen: the
// host still looks at it now and then, so a viewer of a still screen sees where it went.
void TestSharingServer::pointerMovedByAProgramShows()
{
    constexpr uint32_t kPointer = 0x11EE11;
    m_screen->setSquareCursor(16, kPointer);
    m_screen->warpPointer(100, 100);
    auto server = startServer();
    auto viewer = connectViewer(*server);
    QTRY_VERIFY(viewer->frameCount() >= 1);
    QTRY_COMPARE(viewer->pixel(108, 108), QRgb(0xFF000000 | kPointer));

    m_screen->warpPointer(500, 300);
    QTRY_COMPARE(viewer->pixel(508, 308), QRgb(0xFF000000 | kPointer));
    QTRY_COMPARE(viewer->pixel(108, 108), QRgb(0xFF000000 | kBlue));
    QVERIFY(viewer->allDecoded());
}

// The pointer is left out of the one picture while every viewer draws it itself: those are sent
// its shape and the moves a program makes, and told when a viewer that does not draw it joins.
void TestSharingServer::pointerLeftOutWhileEveryViewerDrawsIt()
{
    constexpr uint32_t kPointer = 0x11EE11;
    const QRgb pointerPixel = QRgb(0xFF000000 | kPointer);
    const QRgb background = QRgb(0xFF000000 | kBlue);
    m_screen->setSquareCursor(16, kPointer);
    m_screen->warpPointer(100, 100);
    auto server = startServer();
    auto drawing = connectViewer(*server);
    QTRY_COMPARE(drawing->pixel(108, 108), pointerPixel);
    QVERIFY(server->pointerDrawn());
    const auto lastShape = [&drawing]() -> std::optional<CursorMessage::Shape> {
        for (auto it = drawing->messages().crbegin(); it != drawing->messages().crend(); ++it)
            if (const auto shape = CursorMessage::parseShape(*it))
                return shape;
        return std::nullopt;
    };

    drawing->sendText(CursorMessage::takesShapes());
    QTRY_VERIFY(!server->pointerDrawn());
    QTRY_VERIFY(lastShape());
    const CursorMessage::Shape shape = *lastShape();
    QCOMPARE(shape.image.size(), QSize(16, 16));
    QCOMPARE(shape.hotSpot, QPoint(0, 0));
    QCOMPARE(shape.image.pixel(8, 8), pointerPixel);
    QTRY_COMPARE(drawing->pixel(108, 108), background);

    // A program on the host moves the pointer: not in the picture, but told.
    m_screen->warpPointer(500, 300);
    QTRY_VERIFY(drawing->messages().contains(CursorMessage::position(QPoint(500, 300))));
    QCOMPARE(drawing->pixel(508, 308), background);

    // A viewer that does not draw the pointer finds it in the picture again.
    auto older = connectViewer(*server);
    QTRY_VERIFY(server->pointerDrawn());
    QTRY_COMPARE(drawing->messages().last(), CursorMessage::inPicture());
    QTRY_COMPARE(older->pixel(508, 308), pointerPixel);
    QTRY_COMPARE(drawing->pixel(508, 308), pointerPixel);
    QVERIFY(older->messages().isEmpty());

    // When it leaves, the shape is sent again.
    const qsizetype before = drawing->messages().size();
    older.reset();
    QTRY_VERIFY(!server->pointerDrawn());
    QTRY_VERIFY(drawing->messages().size() > before && CursorMessage::parseShape(drawing->messages().last()));
    QTRY_COMPARE(drawing->pixel(508, 308), background);
    QVERIFY(drawing->allDecoded());
}

void TestSharingServer::secondViewerGetsItsOwnKeyframe()
{
    auto server = startServer();
    auto first = connectViewer(*server);
    QTRY_VERIFY(first->frameCount() >= 1);
    changeScreen(0x22AA22);
    QTRY_COMPARE(first->pixel(100, 100), qRgb(0x22, 0xAA, 0x22));

    auto second = connectViewer(*server);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (2)"));
    QTRY_VERIFY(second->frameCount() >= 1);
    QVERIFY(second->frames().first().keyframe);
    QCOMPARE(second->pixel(100, 100), qRgb(0x22, 0xAA, 0x22));

    changeScreen(0x884400);
    QTRY_COMPARE(first->pixel(100, 100), qRgb(0x88, 0x44, 0x00));
    QTRY_COMPARE(second->pixel(100, 100), qRgb(0x88, 0x44, 0x00));
    // Neither was ever sent a frame it could not apply.
    QVERIFY(first->allDecoded());
    QVERIFY(second->allDecoded());
}

void TestSharingServer::leavingViewersUpdateStatus()
{
    auto server = startServer();
    server->setLocalIp(QStringLiteral("192.0.2.9"));
    auto first = connectViewer(*server);
    auto second = connectViewer(*server);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (2)"));
    first.reset();
    QTRY_COMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (1)"));
    second.reset();
    // The last one gone: the status carries the address as it is now.
    QTRY_COMPARE(HostPage::statusText(*server), QStringLiteral("正在共享 192.0.2.9:%1").arg(server->port()));
    QCOMPARE(server->state(), SharingServer::State::Sharing);
}

// The rate is computed when a frame comes a whole second or more after the last computation:
// the first frame, long after the server was made, is a rate of 1.
void TestSharingServer::rateCountsFramesSinceItsLastComputation()
{
    qint64 now = 0;
    auto server = startServer();
    server->setClock([&now] { return now; });
    now = 1200000; // long after the server was made
    QCOMPARE(server->fps(), 0);
    QSignalSpy changes(server.get(), &SharingServer::changed);
    auto viewer = connectViewer(*server);
    QTRY_VERIFY(viewer->frameCount() >= 1);
    QTRY_COMPARE(server->fps(), 1);
    QVERIFY(!changes.isEmpty());

    // Frames within the next second only count; the rate stays until a whole second has passed.
    const int framesBefore = viewer->frameCount();
    m_screen->fill(0, 0, 64, 64, 0x0AC85A);
    m_screen->sync();
    QTRY_VERIFY(viewer->frameCount() > framesBefore);
    QCOMPARE(server->fps(), 1);
}

// Off means off: every viewer is told why and closed at once, and a newcomer is refused before
// any frame, told why too; switched on again, viewers come in as before.
void TestSharingServer::accessOffEndsEverySession()
{
    auto server = startServer();
    auto connected = connectViewer(*server);
    QTRY_VERIFY(connected->frameCount() >= 1);

    server->setAllowControl(false);
    QCOMPARE(server->viewerCount(), 0);
    QCOMPARE(server->state(), SharingServer::State::Sharing);
    QTRY_VERIFY(connected->isClosed());
    QCOMPARE(connected->bye(), ControlMessage::ByeReason::AccessOff);

    TestViewer refused{quint16(server->port()), m_keys};
    QVERIFY(!refused.waitConnected());
    QCOMPARE(refused.handshake().error(), PeerHandshake::Error::AccessOff);
    QCOMPARE(refused.frameCount(), 0);
    QCOMPARE(server->viewerCount(), 0);

    server->setAllowControl(true);
    TestViewer admitted{quint16(server->port()), m_keys};
    QVERIFY(admitted.waitConnected());
    QTRY_COMPARE(server->viewerCount(), 1);
    QTRY_VERIFY(admitted.frameCount() >= 1);
}

// The code lets one viewer in; once its session has ended (and the grace for coming back is
// over) the code is new, and the old one is a wrong password, counted as a refused attempt.
void TestSharingServer::codeWorksForOneSession()
{
    auto server = startServer();
    server->setCodeGrace(std::chrono::milliseconds(200));
    const QString code = m_keys.code();
    connectViewer(*server).reset();
    QTRY_COMPARE(server->viewerCount(), 0);
    QTRY_VERIFY(m_keys.code() != code);

    TestViewer stale{quint16(server->port()), code, m_keys.fingerprint()};
    QVERIFY(!stale.waitConnected());
    QCOMPARE(stale.handshake().error(), PeerHandshake::Error::WrongPassword);
    QTRY_COMPARE(m_keys.access()->refusedAttempts(), 1);
    QCOMPARE(stale.frameCount(), 0);
    QCOMPARE(server->viewerCount(), 0);

    auto fresh = connectViewer(*server);
    QTRY_VERIFY(fresh->frameCount() >= 1);
}

// A viewer cut off (here: silent, as a link cut while nothing was sent) may come back with its
// code for a while: the code is kept through the grace when it returns, and renewed at its end
// when it does not.
void TestSharingServer::codeOutlivesACutFor_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("back within the grace") << true;
    QTest::newRow("not back") << false;
}

void TestSharingServer::codeOutlivesACutFor()
{
    QFETCH(bool, comesBack);
    auto server = startServer();
    server->setViewerSilenceLimit(std::chrono::milliseconds(300));
    server->setCodeGrace(std::chrono::milliseconds(comesBack ? 60000 : 600));
    const QString code = m_keys.code();
    auto cut = connectViewer(*server);
    QTRY_VERIFY(cut->isClosed());
    QTRY_COMPARE(server->viewerCount(), 0);
    QCOMPARE(m_keys.code(), code);
    if (comesBack) {
        server->setViewerSilenceLimit(std::chrono::minutes(2));
        auto back = connectViewer(*server);
        QCOMPARE(m_keys.code(), code);
        server->setCodeGrace(std::chrono::milliseconds(200));
        back.reset(); // it leaves: the code is used up after the grace
        QTRY_VERIFY(m_keys.code() != code);
    } else {
        QTRY_VERIFY(m_keys.code() != code);
    }
}

// Connections that never finish their handshake take at most a few slots, the rest are closed
// at once, and the viewer already in keeps getting frames.
void TestSharingServer::handshakeFloodIsBounded()
{
    auto server = startServer();
    auto viewer = connectViewer(*server);
    QTRY_VERIFY(viewer->frameCount() >= 1);

    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 3 * SharingServer::kMaxHandshakes; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        // Spread over loopback addresses, so the limit per address does not hide the total.
        socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / SharingServer::kMaxHandshakesPerAddress)));
        socket->connectToHost(QHostAddress::LocalHost, quint16(server->port()));
        silent.push_back(std::move(socket));
    }
    QTRY_VERIFY(server->handshakeCount() == SharingServer::kMaxHandshakes);
    const auto closed = [&silent] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    };
    QTRY_COMPARE(closed(), 2 * SharingServer::kMaxHandshakes);

    const int before = viewer->frameCount();
    changeScreen(0x00AA55);
    QTRY_VERIFY(viewer->frameCount() > before);
    QTRY_COMPARE(viewer->pixel(100, 100), qRgb(0x00, 0xAA, 0x55));
}

// A client of the stream without a handshake writes input events at once: none reaches the
// window, it gets no frame, and the connection is closed.
void TestSharingServer::oldStreamClientInjectsNothing()
{
    auto server = startServer();
    m_screen->focus();
    m_screen->dropEvents();
    QTcpSocket old;
    QByteArray received;
    connect(&old, &QTcpSocket::readyRead, &old, [&] { received += old.readAll(); });
    old.connectToHost(QHostAddress::LocalHost, quint16(server->port()));
    QVERIFY(old.waitForConnected(5000));
    for (int i = 0; i < 10; ++i) {
        PeerMessage::writeBlock(old, R"({"type":"key_down","key":"q"})");
        PeerMessage::writeBlock(old, R"({"type":"key_up","key":"q"})");
    }
    QTRY_COMPARE_WITH_TIMEOUT(old.state(), QAbstractSocket::UnconnectedState, 15000);
    QTest::qWait(200);
    WindowEvents events(*m_screen);
    QVERIFY(!events.find(KeyPress));
    QVERIFY(!received.contains("TVFR"));
    QCOMPARE(server->viewerCount(), 0);
}

// A viewer that sends nothing, not even a keep-alive, is gone; one that keeps its link alive
// with empty messages stays.
void TestSharingServer::silentViewerIsClosed()
{
    auto server = startServer();
    server->setViewerSilenceLimit(std::chrono::milliseconds(600));
    auto silent = connectViewer(*server);
    auto alive = connectViewer(*server);
    QTimer keepAlive;
    connect(&keepAlive, &QTimer::timeout, alive.get(), [&] { alive->sendText({}); });
    keepAlive.start(150);
    QTRY_VERIFY(silent->isClosed());
    QTest::qWait(900);
    QVERIFY(!alive->isClosed());
    QCOMPARE(server->viewerCount(), 1);
}

void TestSharingServer::stopClosesEverythingThenStartsAgain()
{
    auto server = startServer();
    const int port = server->port();
    auto first = connectViewer(*server);
    auto second = connectViewer(*server);

    server->stopSharing();
    // One action: everything is already closed when it returns.
    QCOMPARE(server->state(), SharingServer::State::Stopped);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("已停止共享"));
    QCOMPARE(server->viewerCount(), 0);
    QTRY_VERIFY(first->isClosed());
    QTRY_VERIFY(second->isClosed());
    TestViewer late{quint16(port), m_keys};
    QTRY_VERIFY(late.isClosed());
    QCOMPARE(late.socket().error(), QAbstractSocket::ConnectionRefusedError);
    // The viewers closed by the stop do not bring their own status back.
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("已停止共享"));

    server->startSharing();
    QTRY_COMPARE(server->state(), SharingServer::State::Sharing);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("共享中 127.0.0.1:%1").arg(server->port()));
    auto again = connectViewer(*server);
    QTRY_VERIFY(again->frameCount() >= 1);
    QVERIFY(again->frames().first().keyframe);
    QCOMPARE(again->frames().first().decodeResult, 0);
}

void TestSharingServer::portTakenLeavesSharingOff()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::AnyIPv4, 0));
    SharingServer server(squatter.serverPort());
    server.setSecurity(m_keys.identity(), m_keys.access());
    server.startSharing();
    QTRY_COMPARE(server.state(), SharingServer::State::Stopped);
    QVERIFY2(HostPage::statusText(server).startsWith(QStringLiteral("TCP 服务启动失败: ")),
             qPrintable(HostPage::statusText(server)));
    QVERIFY(HostPage::statusText(server).size() > QStringLiteral("TCP 服务启动失败: ").size());
    QVERIFY(!server.isSharing());

    // Once the port is free the start works.
    squatter.close();
    server.startSharing();
    QTRY_COMPARE(server.state(), SharingServer::State::Sharing);
}

void TestSharingServer::inputReachesTheWindow_data()
{
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<int>("xType");
    QTest::newRow("key") << QByteArrayList{R"({"type":"key_down","key":"a"})", R"({"type":"key_up","key":"a"})"}
                         << int(KeyPress);
    QTest::newRow("click") << QByteArrayList{R"({"type":"mouse_move","x":300,"y":200})",
                                             R"({"type":"mouse_down","button":"left"})",
                                             R"({"type":"mouse_up","button":"left"})"}
                           << int(ButtonPress);
}

void TestSharingServer::inputReachesTheWindow()
{
    QFETCH(QByteArrayList, events);
    QFETCH(int, xType);
    auto server = startServer();
    auto viewer = connectViewer(*server);
    m_screen->focus();
    m_screen->dropEvents();
    for (const QByteArray &event : events)
        viewer->sendText(event);
    WindowEvents seen(*m_screen);
    QTRY_VERIFY(seen.find(xType));
    if (xType == ButtonPress) {
        QCOMPARE(seen.find(ButtonPress)->xbutton.x, 300);
        QCOMPARE(seen.find(ButtonPress)->xbutton.y, 200);
        QTRY_VERIFY(seen.find(ButtonRelease));
    } else {
        QTRY_VERIFY(seen.find(KeyRelease));
    }
}

void TestSharingServer::badInputIsDroppedAndTheLinkStays()
{
    auto server = startServer();
    QSignalSpy accepted(server.get(), &SharingServer::viewerAccepted);
    auto viewer = connectViewer(*server);
    auto *link = accepted.first().first().value<ViewerLink *>();
    QSignalSpy pending(link, &ViewerLink::inputPending);

    viewer->sendText(QByteArray("{\"type\":\"key_down\",\"key\":\"\xC3\x28\"}")); // not UTF-8
    viewer->sendText(QByteArray("\xED\xA0\x80"));                                 // a surrogate
    viewer->sendText(R"({"type":"mouse_move","x":10,"y":13})");
    int x = 0;
    int y = 0;
    QTRY_VERIFY((m_screen->pointerPosition(x, y), x == 10 && y == 13));
    QCOMPARE(pending.count(), 1); // only the move was queued
    QCOMPARE(server->viewerCount(), 1);
    QVERIFY(!viewer->isClosed());
}

// The highest request wins while its viewer stays; each change starts from a keyframe, and
// a request is no input event.
void TestSharingServer::qualityFollowsTheViewers()
{
    auto server = startServer();
    QSignalSpy accepted(server.get(), &SharingServer::viewerAccepted);
    auto first = connectViewer(*server);
    auto second = connectViewer(*server);
    QTRY_VERIFY(first->frameCount() >= 1 && second->frameCount() >= 1);
    QCOMPARE(server->pictureQuality(), 2);
    QSignalSpy pending(accepted.first().first().value<ViewerLink *>(), &ViewerLink::inputPending);

    first->sendText(ControlMessage::quality(1));
    QTRY_COMPARE(server->pictureQuality(), 1);
    second->sendText(ControlMessage::quality(4));
    // Both asked, so both read lossless frames.
    QTRY_COMPARE(server->pictureQuality(), 4);
    const int before = first->frameCount();
    QTRY_VERIFY(first->frameCount() > before && first->frames().last().keyframe);
    QVERIFY(first->allDecoded());

    second.reset();
    QTRY_COMPARE(server->pictureQuality(), 1);
    // A viewer that never asks holds lossless back to the best lossy level.
    first->sendText(ControlMessage::quality(4));
    QTRY_COMPARE(server->pictureQuality(), 4);
    auto older = connectViewer(*server);
    QTRY_COMPARE(server->pictureQuality(), 3);
    QTRY_VERIFY(older->frameCount() >= 1);
    QVERIFY(older->allDecoded());
    QCOMPARE(pending.count(), 0);
}

void TestSharingServer::badQualityRequestsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("level 0") << QByteArray(R"({"type":"quality","level":0})");
    QTest::newRow("level 5") << QByteArray(R"({"type":"quality","level":5})");
    QTest::newRow("level far out") << QByteArray(R"({"type":"quality","level":1e300})");
    QTest::newRow("level as text") << QByteArray(R"({"type":"quality","level":"3"})");
    QTest::newRow("level not whole") << QByteArray(R"({"type":"quality","level":2.5})");
    QTest::newRow("no level") << QByteArray(R"({"type":"quality"})");
    QTest::newRow("extra member") << QByteArray(R"({"type":"quality","level":3,"for":"all"})");
    QTest::newRow("nested") << QByteArray(R"({"type":"quality","level":{"level":3}})");
}

void TestSharingServer::badQualityRequestsChangeNothing()
{
    QFETCH(QByteArray, request);
    auto server = startServer();
    QSignalSpy accepted(server.get(), &SharingServer::viewerAccepted);
    auto viewer = connectViewer(*server);
    auto *link = accepted.first().first().value<ViewerLink *>();
    QSignalSpy pending(link, &ViewerLink::inputPending);
    m_screen->warpPointer(0, 0);
    for (int i = 0; i < ViewerLink::kUnusableLimit + 1; ++i)
        viewer->sendText(request);
    viewer->sendText(R"({"type":"mouse_move","x":11,"y":17})");
    int x = 0;
    int y = 0;
    QTRY_VERIFY((m_screen->pointerPosition(x, y), x == 11 && y == 17));
    QCOMPARE(pending.count(), 1); // only the move was queued
    QCOMPARE(server->pictureQuality(), 2);
    QCOMPARE(link->requestedQuality(), 0);
    QVERIFY(!viewer->isClosed());
}

void TestSharingServer::oversizedInputClosesOnlyThatViewer()
{
    auto server = startServer();
    auto bad = connectViewer(*server);
    auto good = connectViewer(*server);
    QTRY_VERIFY(good->frameCount() >= 1);

    bad->sendRaw(PeerMessage::header(PeerMessage::InputEventBound + 1));
    QTRY_VERIFY(bad->isClosed());
    QTRY_COMPARE(server->viewerCount(), 1);
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (1)"));

    const int before = good->frameCount();
    changeScreen(0x00AAAA);
    QTRY_VERIFY(good->frameCount() > before);
    QVERIFY(good->allDecoded());
    // A message exactly at the bound is still taken.
    good->sendText(QByteArray(int(PeerMessage::InputEventBound), ' '));
    changeScreen(0xAA00AA);
    QTRY_COMPARE(good->pixel(100, 100), qRgb(0xAA, 0x00, 0xAA));
    QVERIFY(!good->isClosed());
}

void TestSharingServer::slowViewerDoesNotHoldUpOthers()
{
    auto server = startServer();
    server->setViewerStuckLimit(std::chrono::minutes(2)); // slow, not stuck: it must not be closed
    // Paused, it sends no keep-alive either; under a sanitizer filling its backlog takes a while.
    server->setViewerSilenceLimit(std::chrono::minutes(2));
    QSignalSpy accepted(server.get(), &SharingServer::viewerAccepted);
    auto slow = connectViewer(*server);
    auto fast = connectViewer(*server);
    auto *slowLink = accepted.at(0).first().value<ViewerLink *>();
    QSignalSpy flows(slowLink, &ViewerLink::flowChanged);
    QTRY_VERIFY(slow->frameCount() >= 1 && fast->frameCount() >= 1);

    slow->pause();
    // Busy pictures, each a fresh photograph, until the slow one is held back.
    uint32_t seed = 1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            m_screen->drawPhoto(0, 0, m_screen->width(), m_screen->height(), seed++);
            m_screen->sync();
            return slowLink->flow() == ViewerLink::Flow::Backlogged;
        }(),
        60000);
    QVERIFY(slowLink->link()->unsentBytes() <= ViewerLink::kUnsentBound + PeerMessage::FrameBound + 4);

    // Meanwhile the fast one keeps getting frames it can apply.
    const int fastBefore = fast->frameCount();
    m_screen->fill(0, 0, m_screen->width(), m_screen->height(), 0x123456);
    m_screen->sync();
    QTRY_COMPARE(fast->pixel(50, 50), qRgb(0x12, 0x34, 0x56));
    QVERIFY(fast->frameCount() > fastBefore);
    QCOMPARE(slowLink->flow(), ViewerLink::Flow::Backlogged);

    // Reading again, the slow one drains its backlog, waits for a keyframe, and is in step.
    slow->resume();
    QTRY_COMPARE_WITH_TIMEOUT(slowLink->flow(), ViewerLink::Flow::Streaming, 30000);
    QVERIFY(flows.count() >= 3); // backlogged, awaiting a keyframe, streaming
    QCOMPARE(flows.at(flows.count() - 2).first().value<ViewerLink::Flow>(), ViewerLink::Flow::AwaitingKeyframe);
    changeScreen(0xCC8800);
    QTRY_COMPARE(slow->pixel(100, 100), qRgb(0xCC, 0x88, 0x00));
    QCOMPARE(slow->pixel(50, 300), qRgb(0x12, 0x34, 0x56));
    // Every frame it got applied: the backlog was the stream as sent, then a keyframe.
    QVERIFY(slow->allDecoded());
    QVERIFY(fast->allDecoded());
    int keyframesAfterFirst = 0;
    for (qsizetype i = 1; i < slow->frames().size(); ++i)
        keyframesAfterFirst += slow->frames().at(i).keyframe;
    QVERIFY(keyframesAfterFirst >= 1);
}

void TestSharingServer::stuckViewerIsClosed()
{
    auto server = startServer();
    server->setViewerStuckLimit(std::chrono::milliseconds(500));
    auto stuck = connectViewer(*server);
    auto fine = connectViewer(*server);
    QTRY_VERIFY(stuck->frameCount() >= 1);
    stuck->pause();
    uint32_t seed = 100;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            m_screen->drawPhoto(0, 0, m_screen->width(), m_screen->height(), seed++);
            m_screen->sync();
            return server->viewerCount() == 1;
        }(),
        60000);
    stuck->resume(); // to learn that the host closed it
    QTRY_VERIFY(stuck->isClosed());
    QVERIFY(!fine->isClosed());
    QCOMPARE(HostPage::statusText(*server), QStringLiteral("有控制端接入 (1)"));
}

QTEST_GUILESS_MAIN(TestSharingServer)
#include "test_sharing_server.moc"
