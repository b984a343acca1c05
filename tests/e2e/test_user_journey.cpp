// The whole journey of two people through the real screens: one registers on machine A and
// shares it, the other signs in with the same account on machine B, finds A online and
// connects to it. Everything is done with mouse and keys on each machine's display; the
// test reads only what the screens show. It runs in a network namespace of its own, where
// the sharing program's default port is free.
#include "Machines.h"
#include "Pictures.h"
#include "TestServer.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 90000;
const QString kUser = QStringLiteral("journey_user");
const QString kPassword = QStringLiteral("Secret-Pass-42");

} // namespace

class TestUserJourney : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registerShareSignInAndConnect();

private:
    // Clicks `label` once it is readable in the machine's window.
    void press(Machine &machine, const QString &label);
    void waitForText(Machine &machine, const QString &text);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<HostMachine> m_a;
    std::unique_ptr<ViewerMachine> m_b;
};

void TestUserJourney::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_a = std::make_unique<HostMachine>(m_server->baseUrl());
    m_b = std::make_unique<ViewerMachine>(m_server->baseUrl());
    QVERIFY(m_a->startDesktop());
    QVERIFY(m_b->startDisplay());
}

void TestUserJourney::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (Machine *machine : {static_cast<Machine *>(m_a.get()), static_cast<Machine *>(m_b.get())}) {
            machine->saveScreenshot(QTest::currentTestFunction());
            qWarning("program said: %s", qPrintable(machine->tarvo().errors()));
        }
    }
    m_b.reset();
    m_a.reset();
    m_server.reset();
}

void TestUserJourney::press(Machine &machine, const QString &label)
{
    QTRY_VERIFY2_WITH_TIMEOUT(machine.clickText(label), qPrintable(QStringLiteral("no \"%1\" to press").arg(label)),
                              kWaitMs);
    qInfo("pressed \"%s\"", qPrintable(label));
}

void TestUserJourney::waitForText(Machine &machine, const QString &text)
{
    QTRY_VERIFY2_WITH_TIMEOUT(machine.tarvoText().contains(text),
                              qPrintable(QStringLiteral("\"%1\" never showed").arg(text)), kWaitMs);
    qInfo("saw \"%s\"", qPrintable(text));
}

void TestUserJourney::registerShareSignInAndConnect()
{
    // Reading the screen is slow, so the test reads it only to find where to start and what
    // came of it; between, it moves through the form with the keyboard as a person would:
    // Enter in a field goes on to the next one, and Enter in the password submits the form.

    // Machine A: a new user registers and chooses to be controlled.
    QVERIFY(m_a->startTarvo({}));
    QVERIFY(m_a->placeTarvoWindow(kHostWindowArea));
    // Only the plain words: the reader takes full-width punctuation for other signs.
    press(*m_a, QStringLiteral("去注册"));
    press(*m_a, QStringLiteral("用户名"));
    m_a->x().type(kUser + QStringLiteral("\n")); // on to the e-mail, left empty
    m_a->x().type(QStringLiteral("\n"));          // on to the password
    m_a->x().type(kPassword + QStringLiteral("\n"));
    press(*m_a, QStringLiteral("被控端"));
    waitForText(*m_a, QStringLiteral("正在共享"));

    // Machine B: the same account signs in to control.
    QVERIFY(m_b->startTarvo({}));
    QVERIFY(m_b->placeTarvoWindow(QRect(0, 0, 1200, 860)));
    press(*m_b, QStringLiteral("用户名或邮箱"));
    m_b->x().type(kUser + QStringLiteral("\n"));
    m_b->x().type(kPassword + QStringLiteral("\n"));
    press(*m_b, QStringLiteral("主控端"));
    waitForText(*m_b, QStringLiteral("在线"));

    // B connects to A's address from the connect tab and sees A's screen.
    press(*m_b, QStringLiteral("连接"));
    press(*m_b, QStringLiteral("被控端地址"));
    m_b->x().type(QStringLiteral("127.0.0.1:28080\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_b->pictureArea().isEmpty(), kWaitMs);
}

QTEST_MAIN(TestUserJourney)
#include "test_user_journey.moc"
