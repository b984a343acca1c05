// The host's own X clients as the end-to-end tests use them, driven directly on the host's
// display: when a remote case fails, this tells whether the desktop or the product is at fault.
#include "Machines.h"

#include <QtTest>

namespace {
constexpr int kWaitMs = 30000;
}

class TestHarness : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clickIsReportedAtItsPixel();
    void typedTextReachesXterm();
    void dragMovesRecorder();

private:
    std::unique_ptr<HostMachine> m_host;
};

void TestHarness::init()
{
    m_host = std::make_unique<HostMachine>(QString());
    QVERIFY(m_host->startDesktop());
}

void TestHarness::cleanup()
{
    if (QTest::currentTestFailed())
        m_host->saveScreenshot(QTest::currentTestFunction());
    m_host.reset();
}

void TestHarness::clickIsReportedAtItsPixel()
{
    m_host->x().click(kRecorderArea.topLeft() + QPoint(17, 23));
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^press 1 17 23$")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^release 1 17 23$")), kWaitMs);
}

void TestHarness::typedTextReachesXterm()
{
    const QRect xterm = m_host->x().geometry(*m_host->xtermWindow());
    m_host->x().movePointer(xterm.center());
    m_host->x().type(QStringLiteral("Hello 42 caféx"));
    m_host->x().tap("BackSpace");
    m_host->x().tap("Return");
    m_host->x().type(QStringLiteral("A&b\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->typedText(), QStringLiteral("Hello 42 café\nA&b\n"), kWaitMs);
}

void TestHarness::dragMovesRecorder()
{
    const QPoint grip = kRecorderArea.topLeft() + QPoint(30, 30);
    m_host->x().drag(grip, grip + QPoint(200, -100), 10);
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression(
                                 QStringLiteral("^moved %1 %2$").arg(kRecorderArea.x() + 200).arg(kRecorderArea.y() - 100))),
                             kWaitMs);
}

QTEST_MAIN(TestHarness)
#include "test_harness.moc"
