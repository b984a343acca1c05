// A native core that cannot be bound (here one that lacks an export): the page still opens and
// says why, instead of the program going down, and no connection is made.
#include "DesktopTestSupport.h"
#include "RemoteDesktopPage.h"
#include "ViewerSession.h"

#include <QLabel>
#include <QSignalSpy>

class TestViewerSessionWithoutCore : public QObject
{
    Q_OBJECT

private slots:
    void pageExplainsMissingCore();
};

void TestViewerSessionWithoutCore::pageExplainsMissingCore()
{
    TestHost host;
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("device-1"), host.code()}, nullptr,
                           host.viewerDataDir());
    page.show();
    ViewerSession *session = page.session();
    QCOMPARE(session->state(), ViewerSession::State::Failed);
    QVERIFY2(RemoteDesktopPage::statusText(*session).startsWith(QStringLiteral("连接失败: ")),
             qPrintable(RemoteDesktopPage::statusText(*session)));
    QVERIFY2(RemoteDesktopPage::statusText(*session).contains(QStringLiteral("tarvo_init")),
             qPrintable(RemoteDesktopPage::statusText(*session)));
    QVERIFY(!session->isConnected());
    auto *overlayStatus = page.findChild<QLabel *>(QStringLiteral("overlayStatus"));
    QCOMPARE(overlayStatus->text(), RemoteDesktopPage::statusText(*session));
    QVERIFY(!page.findChild<QWidget *>(QStringLiteral("statusOverlay"))->isHidden());
    session->sendInput("{}"); // nothing to send on, nothing breaks
    QCOMPARE(host.connections(), 0);
}

QTEST_MAIN(TestViewerSessionWithoutCore)
#include "test_viewer_session_without_core.moc"
