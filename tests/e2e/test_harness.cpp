// The host's own X clients as the end-to-end tests use them, driven directly on the host's
// display: when a remote case fails, this tells whether the desktop or the product is at fault.
#include "Machines.h"
#include "Pictures.h"

#include <QPainter>
#include <QtTest>

namespace {
constexpr int kWaitMs = 30000;
}

// QtTest calls init() before and cleanup() after each case and each data row, so the rows of
// readsPlainWords() get a new desktop too, though they only work on a QImage.
class TestHarness : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clickIsReportedAtItsPixel();
    void typedTextReachesXterm();
    void dragMovesRecorder();
    void readsPlainWords_data();
    void readsPlainWords();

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
    // The screenshot comes before the reset, which destroys the machine it is taken from.
    if (QTest::currentTestFailed())
        m_host->saveScreenshot(QTest::currentTestFunction());
    m_host.reset();
}

void TestHarness::clickIsReportedAtItsPixel()
{
    // The recorder reports positions relative to its own corner, so this click must come back as
    // 17 23. Two unequal numbers also show up swapped axes.
    m_host->x().click(kRecorderArea.topLeft() + QPoint(17, 23));
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^press 1 17 23$")), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^release 1 17 23$")), kWaitMs);
}

void TestHarness::typedTextReachesXterm()
{
    const QRect xterm = m_host->x().geometry(*m_host->xtermWindow());
    m_host->x().movePointer(xterm.center());
    // The x at the end is there for BackSpace to take away: "caféx" becomes "café" before Return
    // ends the line.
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
    // The grip's 30,30 drops out: the window moves by the drag's shift, so its corner is expected
    // 200 to the right and 100 up, whatever point was held.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_host->recorder().hasLine(QRegularExpression(
            QStringLiteral("^moved %1 %2$").arg(kRecorderArea.x() + 200).arg(kRecorderArea.y() - 100))),
        kWaitMs);
}

void TestHarness::readsPlainWords_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("wanted");
    // Full-width punctuation is read as other signs; only the words have to match.
    QTest::newRow("question mark") << QStringLiteral("没有账号？去注册") << QStringLiteral("去注册");
    QTest::newRow("brackets") << QStringLiteral("账号（用户名或邮箱）") << QStringLiteral("账号（用户名或邮箱）");
    QTest::newRow("address") << QStringLiteral("共享中 127.0.0.1:28080") << QStringLiteral("127.0.0.1:28080");
}

// Text drawn at the interface's size is found by its words, where it was drawn.
void TestHarness::readsPlainWords()
{
    QFETCH(QString, shown);
    QFETCH(QString, wanted);
    QImage picture(480, 120, QImage::Format_RGB32);
    picture.fill(QColor(0xF0, 0xFB, 0xFC));
    const QRect line(40, 50, 400, 24);
    {
        // The block ends the painter before the picture is read.
        QPainter painter(&picture);
        QFont font = painter.font();
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(0x19, 0x1C, 0x1D));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    const QRect found = Pictures::findText(picture, wanted);
    QVERIFY2(!found.isEmpty(), qPrintable(Pictures::readText(picture)));
    // Only the middle of the found box has to lie in the line (x 40 to 439, y 50 to 73), so a box
    // slightly larger than the text still passes.
    QVERIFY2(line.contains(found.center()), qPrintable(QStringLiteral("found at %1,%2").arg(found.x()).arg(found.y())));
    // Words that were not drawn must not be found, or a search that matches anything would pass.
    QVERIFY(Pictures::findText(picture, QStringLiteral("服务器设置")).isEmpty());
}

QTEST_MAIN(TestHarness)
#include "test_harness.moc"
