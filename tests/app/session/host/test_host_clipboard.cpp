// The host's side of the clipboard over real secured connections: a viewer's clipboard messages
// are taken before its input, a text travels only when asked for, and what a hostile viewer
// sends is refused without harm to the others (or, over the bound, ends only its own link).
#include "ClipboardMessage.h"
#include "ClipboardSync.h"
#include "PeerMessage.h"
#include "SharingServer.h"
#include "TestViewer.h"
#include "ViewerLink.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TestHostClipboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostTextGoesToTheViewerThatAsks();
    void viewerText_data();
    void viewerText();

private:
    std::unique_ptr<SharingServer> startServer();
    // A viewer, and the host's sync for it with the switch on; what reaches the host's
    // clipboard is counted in `received`.
    std::unique_ptr<TestViewer> connectViewer(SharingServer &server, ViewerLink **link);

    TestHostKeys m_keys;
    QStringList m_received;
};

void TestHostClipboard::initTestCase()
{
    qRegisterMetaType<ViewerLink *>();
}

std::unique_ptr<SharingServer> TestHostClipboard::startServer()
{
    auto server = std::make_unique<SharingServer>(0);
    server->setSecurity(m_keys.identity(), m_keys.access());
    server->initCore();
    server->startSharing();
    [&] { QTRY_COMPARE(server->state(), SharingServer::State::Sharing); }();
    return server;
}

std::unique_ptr<TestViewer> TestHostClipboard::connectViewer(SharingServer &server, ViewerLink **link)
{
    QSignalSpy accepted(&server, &SharingServer::viewerAccepted);
    auto viewer = std::make_unique<TestViewer>(quint16(server.port()), m_keys);
    [&] { QTRY_COMPARE(accepted.count(), 1); }();
    *link = accepted.first().first().value<ViewerLink *>();
    (*link)->clipboard()->setSwitch([] { return true; });
    connect((*link)->clipboard(), &ClipboardSync::textReceived, this,
            [this](const QString &text) { m_received << text; });
    return viewer;
}

void TestHostClipboard::hostTextGoesToTheViewerThatAsks()
{
    auto server = startServer();
    ViewerLink *askingLink = nullptr;
    ViewerLink *silentLink = nullptr;
    auto asking = connectViewer(*server, &askingLink);
    auto silent = connectViewer(*server, &silentLink);
    const QString text = QStringLiteral("被控端：复制 ✂️ 粘贴");
    QCOMPARE(askingLink->clipboard()->offer(text), ClipboardSync::Offer::Announced);
    QCOMPARE(silentLink->clipboard()->offer(text), ClipboardSync::Offer::Announced);
    QTRY_COMPARE(asking->messages().size(), 1);
    QTRY_COMPARE(silent->messages().size(), 1);
    const auto notify = ClipboardMessage::parse(asking->messages().first());
    QVERIFY(notify && notify->kind == ClipboardMessage::Kind::Notify);

    asking->sendText(ClipboardMessage::request(notify->id));
    QTRY_COMPARE(asking->messages().size(), 2);
    const auto answer = ClipboardMessage::parse(asking->messages().last());
    QVERIFY(answer && answer->kind == ClipboardMessage::Kind::Text);
    QCOMPARE(answer->text, text);
    // The viewer that did not ask got the announcement and nothing more: once the host has
    // answered its next message, nothing else is on the way.
    silent->sendText(ClipboardMessage::notify(5));
    QTRY_COMPARE(silent->messages().size(), 2);
    QCOMPARE(silent->messages().last(), ClipboardMessage::request(5));
    QVERIFY(!asking->isClosed() && !silent->isClosed());
}

void TestHostClipboard::viewerText_data()
{
    QTest::addColumn<bool>("announced");     // the viewer announced it, and the host asked
    QTest::addColumn<qsizetype>("textBytes");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<ViewerLink::End>("end"); // None: the viewer stays

    const qsizetype bound = ClipboardMessage::kMaxTextBytes;
    QTest::newRow("asked for, small") << true << qsizetype(12) << true << ViewerLink::End::None;
    QTest::newRow("asked for, at the bound") << true << bound << true << ViewerLink::End::None;
    QTest::newRow("not asked for, small") << false << qsizetype(12) << false << ViewerLink::End::None;
    QTest::newRow("not asked for, over the input bound")
        << false << qsizetype(PeerMessage::InputEventBound) << false << ViewerLink::End::Oversized;
}

void TestHostClipboard::viewerText()
{
    QFETCH(bool, announced);
    QFETCH(qsizetype, textBytes);
    QFETCH(bool, taken);
    QFETCH(ViewerLink::End, end);
    m_received.clear();
    auto server = startServer();
    ViewerLink *link = nullptr;
    ViewerLink *otherLink = nullptr;
    auto viewer = connectViewer(*server, &link);
    auto other = connectViewer(*server, &otherLink);
    QTRY_VERIFY(other->frameCount() >= 1);
    QSignalSpy ended(link, &ViewerLink::ended);

    if (announced) {
        viewer->sendText(ClipboardMessage::notify(1));
        QTRY_COMPARE(viewer->messages().size(), 1);
        QCOMPARE(viewer->messages().first(), ClipboardMessage::request(1));
    }
    const QString text(textBytes, QLatin1Char('t'));
    viewer->sendText(ClipboardMessage::text(1, text));
    if (end != ViewerLink::End::None) {
        QVERIFY(ended.wait(5000));
        QCOMPARE(link->endReason(), end);
        QTRY_COMPARE(server->viewerCount(), 1);
        QVERIFY(m_received.isEmpty());
        QVERIFY(!other->isClosed());
        return;
    }
    // A second text for the same id is refused; the link goes on, and once the host has
    // answered what came after, everything before it was handled.
    viewer->sendText(ClipboardMessage::text(1, QStringLiteral("again")));
    viewer->sendText(QByteArray(R"({"type":"mouse_move","x":3,"y":4})"));
    viewer->sendText(ClipboardMessage::notify(2));
    QTRY_VERIFY(viewer->messages().contains(ClipboardMessage::request(2)));
    QCOMPARE(m_received, taken ? QStringList{text} : QStringList());
    QCOMPARE(server->viewerCount(), 2);
    QVERIFY(!viewer->isClosed() && !other->isClosed());
}

QTEST_MAIN(TestHostClipboard)
#include "test_host_clipboard.moc"
