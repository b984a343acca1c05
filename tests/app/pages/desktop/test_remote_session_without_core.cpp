// A native core that cannot be bound (here one that lacks an export): the page still opens and
// says why, instead of the program going down, and no connection is made.
#include "DesktopTestSupport.h"
#include "RemoteDesktopPage.h"
#include "RemoteSession.h"

#include <QLabel>
#include <QSignalSpy>

class TestRemoteSessionWithoutCore : public QObject
{
    Q_OBJECT

private slots:
    void pageExplainsMissingCore();
};

void TestRemoteSessionWithoutCore::pageExplainsMissingCore()
{
    TestHost host;
    RemoteDesktopPage page(QStringLiteral("127.0.0.1"), host.port(), QStringLiteral("device-1"));
    page.show();
    RemoteSession *session = page.session();
    QCOMPARE(session->state(), RemoteSession::State::Failed);
    QVERIFY2(session->status().startsWith(QStringLiteral("连接失败: ")), qPrintable(session->status()));
    QVERIFY2(session->status().contains(QStringLiteral("tarvo_init")), qPrintable(session->status()));
    QVERIFY(!session->isConnected());
    auto *overlayStatus = page.findChild<QLabel *>(QStringLiteral("overlayStatus"));
    QCOMPARE(overlayStatus->text(), session->status());
    QVERIFY(!page.findChild<QWidget *>(QStringLiteral("statusOverlay"))->isHidden());
    session->sendInput("{}"); // nothing to send on, nothing breaks
    QCOMPARE(host.connections(), 0);
}

QTEST_MAIN(TestRemoteSessionWithoutCore)
#include "test_remote_session_without_core.moc"
