// The clipboard between a sharing host and a viewer, as real programs on displays of their
// own: a text copied by another program on one side is what a program pasting on the other
// side gets.
#include "Machines.h"
#include "TestServer.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 60000;
// How long the program shows a message at the bottom of its window.
constexpr int kMessageShownMs = 4000;

} // namespace

class TestClipboard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copiedTextIsPastedOnTheOtherSide();
    void tooLargeTextStaysWithAMessage();

private:
    // Copies `text`, `times` times over, on `machine`'s display with a program of the test's own.
    bool copy(Machine &machine, const QString &text, int times = 1);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<HostMachine> m_host;
    std::unique_ptr<ViewerMachine> m_viewer;
    std::vector<std::unique_ptr<Program>> m_copiers;
};

void TestClipboard::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_host = std::make_unique<HostMachine>(m_server->baseUrl());
    QVERIFY2(m_host->start(), qPrintable(m_host->tarvo().errors()));
    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    QVERIFY(m_viewer->connectTo(m_host->port(), QRect(0, 0, 1440, 900), HostMachine::password(),
                                m_host->hostFingerprint()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_viewer->pictureArea().isEmpty(), kWaitMs);
}

void TestClipboard::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (Machine *machine : {static_cast<Machine *>(m_viewer.get()), static_cast<Machine *>(m_host.get())}) {
            if (!machine)
                continue;
            machine->saveScreenshot(QTest::currentTestFunction());
            qWarning("tarvo said: %s", qPrintable(machine->tarvo().errors()));
        }
    }
    m_copiers.clear();
    m_viewer.reset();
    m_host.reset();
    m_server.reset();
}

bool TestClipboard::copy(Machine &machine, const QString &text, int times)
{
    m_copiers.push_back(std::make_unique<Program>());
    Program &copier = *m_copiers.back();
    if (!copier.start(tarvoBinary(QStringLiteral("e2e_copy_text")), {text, QString::number(times)}, machine.display().name()))
        return false;
    return QTest::qWaitFor([&] { return copier.hasLine(QRegularExpression(QStringLiteral("^copied$"))); }, kWaitMs);
}

void TestClipboard::copiedTextIsPastedOnTheOtherSide()
{
    const QString fromViewer = QStringLiteral("主控端复制的文字 🎉👍🏽 ok");
    QVERIFY(copy(*m_viewer, fromViewer));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->x().clipboardText(2000), fromViewer, kWaitMs);

    const QString fromHost = QStringLiteral("被控端的剪贴板：你好 🌏🚀\n第二行");
    QVERIFY(copy(*m_host, fromHost));
    QTRY_COMPARE_WITH_TIMEOUT(m_viewer->x().clipboardText(2000), fromHost, kWaitMs);
    // Neither side sent the other's text back over its own.
    QCOMPARE(m_host->x().clipboardText(2000), fromHost);
    QCOMPARE(m_viewer->x().clipboardText(2000), fromHost);
}

void TestClipboard::tooLargeTextStaysWithAMessage()
{
    QVERIFY(copy(*m_viewer, QStringLiteral("小")));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->x().clipboardText(2000), QStringLiteral("小"), kWaitMs);

    // Over 1 MiB in UTF-8. The message shows for a few seconds only, which reading a busy
    // screen may miss: each copy shows it again.
    bool shown = false;
    for (int copies = 1; copies <= 5 && !shown; ++copies) {
        QVERIFY(copy(*m_viewer, QStringLiteral("大%1").arg(copies), 1024 * 1024 / 3 + 1));
        shown = QTest::qWaitFor([&] { return m_viewer->showsText(QStringLiteral("剪贴板内容超过 1 MiB，未同步")); },
                                kMessageShownMs);
    }
    QVERIFY(shown);
    QCOMPARE(m_host->x().clipboardText(2000), QStringLiteral("小"));
}

QTEST_MAIN(TestClipboard)
#include "test_clipboard.moc"
