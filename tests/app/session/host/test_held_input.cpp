// What a viewer holds down on the host is let go when it leaves, however it leaves, and only
// what it holds: the real sharing server and core on a private X display, read back from the X
// server. And a viewer flooding input can neither grow the host's memory nor keep moving its
// pointer once it is gone.
#include "FloodSupport.h"
#include "SharingServer.h"
#include "TestViewer.h"
#include "ViewerInput.h"
#include "ViewerLink.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/socket.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

#include "XTestScreen.h"

namespace {

QByteArray keyEvent(const char *type, const char *key)
{
    return QByteArray("{\"type\":\"") + type + "\",\"key\":\"" + key + "\"}";
}

QByteArray buttonEvent(const char *type, const char *button)
{
    return QByteArray("{\"type\":\"") + type + "\",\"button\":\"" + button + "\"}";
}

QByteArray moveEvent(int x, int y)
{
    return "{\"type\":\"mouse_move\",\"x\":" + QByteArray::number(x) + ",\"y\":" + QByteArray::number(y) + '}';
}

// The connection is reset (RST), as when the viewer's process is killed with unread bytes.
void resetConnection(QTcpSocket &socket)
{
    const linger reset{1, 0};
    setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    socket.abort();
}

} // namespace

class TestHeldInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void leavingViewerReleasesWhatItHeld_data();
    void leavingViewerReleasesWhatItHeld();
    void unusableBelowTheBoundAndUnknownTypesAreTolerated();
    void keyHeldByAnotherViewerStaysDown();
    void inputFloodIsBoundedAndEndsWithTheViewer();

private:
    std::unique_ptr<TestViewer> connectViewer();
    unsigned pointerMask() const;
    bool isKeyDown(KeySym keysym) const;
    QPoint pointer() const;
    // Sends a move from `viewer` and waits until the pointer is there: everything the host
    // had queued before it has been applied by then.
    void roundTrip(TestViewer &viewer, QPoint to);

    std::unique_ptr<XTestScreen> m_screen;
    TestHostKeys m_keys;
    std::unique_ptr<SharingServer> m_server;
};

void TestHeldInput::initTestCase()
{
    m_screen = std::make_unique<XTestScreen>();
    QVERIFY2(m_screen->isOpen(), "no X display");
}

void TestHeldInput::init()
{
    m_server = std::make_unique<SharingServer>(0);
    m_server->setSecurity(m_keys.identity(), m_keys.access());
    m_server->initCore();
    m_server->startSharing();
    QTRY_COMPARE(m_server->state(), SharingServer::State::Sharing);
}

void TestHeldInput::cleanup()
{
    m_server.reset();
    m_screen->dropEvents();
}

std::unique_ptr<TestViewer> TestHeldInput::connectViewer()
{
    const int before = m_server->viewerCount();
    auto viewer = std::make_unique<TestViewer>(quint16(m_server->port()), m_keys);
    [&] {
        QTRY_COMPARE(m_server->viewerCount(), before + 1);
        QTRY_VERIFY(viewer->frameCount() >= 1);
    }();
    return viewer;
}

unsigned TestHeldInput::pointerMask() const
{
    Window root;
    Window child;
    int rootX;
    int rootY;
    int x;
    int y;
    unsigned mask = 0;
    XQueryPointer(m_screen->display(), DefaultRootWindow(m_screen->display()), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    return mask;
}

bool TestHeldInput::isKeyDown(KeySym keysym) const
{
    char keys[32];
    XQueryKeymap(m_screen->display(), keys);
    const KeyCode code = XKeysymToKeycode(m_screen->display(), keysym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

QPoint TestHeldInput::pointer() const
{
    int x = 0;
    int y = 0;
    m_screen->pointerPosition(x, y);
    return {x, y};
}

void TestHeldInput::roundTrip(TestViewer &viewer, QPoint to)
{
    viewer.sendText(moveEvent(to.x(), to.y()));
    QTRY_COMPARE(pointer(), to);
}

void TestHeldInput::leavingViewerReleasesWhatItHeld_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<ViewerLink::End>("reason");
    // Qt reports a reset connection as closed by the peer.
    QTest::newRow("connection reset") << "reset" << ViewerLink::End::Left;
    QTest::newRow("connection closed") << "close" << ViewerLink::End::Left;
    QTest::newRow("oversize message") << "oversize" << ViewerLink::End::Oversized;
    QTest::newRow("only what is no event") << "garbage" << ViewerLink::End::Unusable;
}

void TestHeldInput::leavingViewerReleasesWhatItHeld()
{
    QFETCH(QString, how);
    QFETCH(ViewerLink::End, reason);
    auto leaving = connectViewer();
    auto staying = connectViewer();
    ViewerLink *leavingLink = m_server->viewers().first();

    staying->sendText(keyEvent("key_down", "b"));
    QTRY_VERIFY(isKeyDown(XK_b));
    leaving->sendText(moveEvent(30, 40));
    leaving->sendText(keyEvent("key_down", "shift"));
    leaving->sendText(buttonEvent("mouse_down", "left"));
    QTRY_VERIFY((pointerMask() & (ShiftMask | Button1Mask)) == (ShiftMask | Button1Mask));

    QSignalSpy ended(leavingLink, &ViewerLink::ended);
    if (how == QLatin1String("reset"))
        resetConnection(leaving->socket());
    else if (how == QLatin1String("close"))
        leaving->socket().disconnectFromHost();
    else if (how == QLatin1String("garbage"))
        for (int i = 0; i < ViewerLink::kUnusableLimit; ++i)
            leaving->sendText(i % 2 ? QByteArray("\xff\xfe") : QByteArray("[1]"));
    else
        leaving->sendRaw(PeerMessage::header(PeerMessage::InputEventBound + 1));
    QVERIFY(ended.wait(5000));
    QCOMPARE(leavingLink->endReason(), reason);

    QTRY_COMPARE(pointerMask() & (ShiftMask | Button1Mask), 0u);
    roundTrip(*staying, {50, 60});
    QVERIFY(isKeyDown(XK_b));
    QCOMPARE(m_server->viewerCount(), 1);

    staying->sendText(keyEvent("key_up", "b"));
    QTRY_VERIFY(!isKeyDown(XK_b));
}

// What is no event is tolerated below the bound in a row, and so are events of types this host
// does not know, however many: a newer viewer may send them.
void TestHeldInput::unusableBelowTheBoundAndUnknownTypesAreTolerated()
{
    auto viewer = connectViewer();
    ViewerLink *link = m_server->viewers().first();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < ViewerLink::kUnusableLimit - 1; ++i)
            viewer->sendText("not an event");
        roundTrip(*viewer, {10 + round, 20});
    }
    for (int i = 0; i < 3 * ViewerLink::kUnusableLimit; ++i)
        viewer->sendText(R"({"type":"wheel","dy":1})");
    roundTrip(*viewer, {90, 20});
    QCOMPARE(m_server->viewerCount(), 1);
    QVERIFY(m_server->viewers().contains(link));
}

void TestHeldInput::keyHeldByAnotherViewerStaysDown()
{
    auto first = connectViewer();
    auto second = connectViewer();
    first->sendText(keyEvent("key_down", "shift"));
    second->sendText(keyEvent("key_down", "shift"));
    QTRY_VERIFY(pointerMask() & ShiftMask);

    resetConnection(first->socket());
    QTRY_COMPARE(m_server->viewerCount(), 1);
    roundTrip(*second, {70, 80});
    QVERIFY(pointerMask() & ShiftMask);

    second->socket().disconnectFromHost();
    QTRY_COMPARE(pointerMask() & ShiftMask, 0u);
}

// A viewer writes input as fast as the connection takes it: batches of moves mixed with
// presses the host cannot merge. The host's memory stays within a bound while it lasts, and
// once the viewer is gone nothing of it moves the pointer any more.
void TestHeldInput::inputFloodIsBoundedAndEndsWithTheViewer()
{
    auto witness = connectViewer();
    QByteArray batch;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray event = i % 4 == 3 ? keyEvent(i % 8 == 3 ? "key_down" : "key_up", "shift")
                                            : moveEvent(100 + i % 300, 100 + i % 200);
        batch += PeerMessage::header(quint32(event.size())) + event;
    }
    TestViewer flooder(quint16(m_server->port()), m_keys);
    QVERIFY(flooder.waitConnected());
    QTRY_COMPARE(m_server->viewerCount(), 2);
    ViewerLink *floodLink = m_server->viewers().last();
    QSignalSpy ended(floodLink, &ViewerLink::ended);

    MemoryPeak memory;
    {
        SocketFlooder writer(&flooder.socket(), batch);
        QTest::qWait(3000);
        writer.finish();
        QVERIFY(writer.written() > SocketFlooder::kBacklog);
    }
    flooder.socket().abort();
    if (ended.isEmpty())
        QVERIFY(ended.wait(5000));
    memory.sample();

    const qint64 growthKiB = memory.growthKiB();
    qInfo("resident memory grew by %lld KiB under the flood", growthKiB);
    QVERIFY2(growthKiB < 64 * 1024, qPrintable(QString::number(growthKiB)));

    // Once the witness's move has been applied, nothing of the flood is left to move it.
    roundTrip(*witness, {20, 20});
    QTest::qWait(500);
    QCOMPARE(pointer(), QPoint(20, 20));
    QCOMPARE(pointerMask() & ShiftMask, 0u);
}

QTEST_MAIN(TestHeldInput)
#include "test_held_input.moc"
