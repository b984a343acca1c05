// The whole journey of two people through the real screens: one registers on machine A and
// shares it, the other signs in with the same account on machine B, finds A online and
// connects to it. Everything is done with mouse and keys on each machine's display; the
// test reads only what the screens show and, as a person would paste it, the copied code. It runs in a network namespace of its own, where
// the sharing program's default port is free.
#include "Machines.h"
#include "Pictures.h"
#include "TestServer.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 90000;
const QString kUser = QStringLiteral("journey_user");
const QString kPassword = QStringLiteral("Secret-Pass-42");
const QRect kViewerWindowArea(0, 0, 1200, 860);
// How the sharing machine shows where it can be reached: an IPv4 address and a port.
const QRegularExpression kAddressPattern(QStringLiteral("\\d{1,3}(\\.\\d{1,3}){3}:\\d{2,5}"));

} // namespace

class TestUserJourney : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registerShareSignInAndConnect();

private:
    // Clicks `label` once it is readable in the machine's window; false when it never is. Both
    // wait by the clock, as a reading takes seconds and QTRY_* counts only the time between
    // readings; and a click is made once, where QTRY_* would evaluate it again after it holds.
    bool press(Machine &machine, const QString &label);
    bool waitForText(Machine &machine, const QString &text);
    // Keeps what the machine's screen shows at a step of the journey when TARVO_E2E_SHOTS names
    // a folder, for a person to look through.
    void keepStep(Machine &machine, const QString &step);

    // Time since the machines started, in the log of each step: where a slow run lost its time.
    QElapsedTimer m_clock;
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
    m_clock.start();
}

void TestUserJourney::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (Machine *machine : {static_cast<Machine *>(m_a.get()), static_cast<Machine *>(m_b.get())}) {
            machine->saveScreenshot(QTest::currentTestFunction());
            qWarning("last reading: %s", qPrintable(machine->tarvoText()));
            qWarning("program said: %s", qPrintable(machine->tarvo().errors()));
        }
    }
    m_b.reset();
    m_a.reset();
    m_server.reset();
}

bool TestUserJourney::press(Machine &machine, const QString &label)
{
    if (!QTest::qWaitFor([&] { return machine.clickText(label); }, kWaitMs))
        return false;
    qInfo("%.1f s: pressed \"%s\"", m_clock.elapsed() / 1000.0, qPrintable(label));
    return true;
}

bool TestUserJourney::waitForText(Machine &machine, const QString &text)
{
    if (!QTest::qWaitFor([&] { return machine.showsText(text); }, kWaitMs))
        return false;
    qInfo("%.1f s: saw \"%s\"", m_clock.elapsed() / 1000.0, qPrintable(text));
    return true;
}

void TestUserJourney::keepStep(Machine &machine, const QString &step)
{
    if (qEnvironmentVariableIsSet("TARVO_E2E_SHOTS"))
        machine.saveScreenshot(step);
}

void TestUserJourney::registerShareSignInAndConnect()
{
    // Reading the screen is slow, so the test reads it only to find where to start and what
    // came of it; between, it moves through the form with the keyboard as a person would:
    // the form's first field has the keyboard, Enter in a field goes on to the next one, and
    // Enter in the password submits the form.

    // Machine A: a new user registers and chooses to be controlled.
    QVERIFY(m_a->startTarvo({}));
    QVERIFY(m_a->placeTarvoWindow(kHostWindowArea));
    QVERIFY(press(*m_a, QStringLiteral("去注册")));
    QVERIFY(waitForText(*m_a, QStringLiteral("注册 TARVO 账号")));
    keepStep(*m_a, QStringLiteral("journey-1-register-form"));
    m_a->x().type(kUser + QStringLiteral("\n")); // on to the e-mail, left empty
    m_a->x().type(QStringLiteral("\n"));         // on to the password
    m_a->x().type(kPassword);
    keepStep(*m_a, QStringLiteral("journey-1-register-filled"));
    m_a->x().type(QStringLiteral("\n"));
    QVERIFY(press(*m_a, QStringLiteral("被控端")));
    QVERIFY(waitForText(*m_a, QStringLiteral("正在共享")));
    // The address a person reads off A's screen to give to whoever connects.
    QRegularExpressionMatch address;
    QVERIFY(QTest::qWaitFor([&] { return (address = kAddressPattern.match(m_a->tarvoText())).hasMatch(); }, kWaitMs));
    qInfo("%.1f s: A is at %s", m_clock.elapsed() / 1000.0, qPrintable(address.captured()));
    // The one-time access code shown on A, copied with its button to be sent on, as a person
    // would rather than retype it.
    const QString code = m_a->copyAccessCode(kWaitMs);
    QVERIFY(!code.isEmpty());
    qInfo("%.1f s: A's access code is %s", m_clock.elapsed() / 1000.0, qPrintable(code));
    keepStep(*m_a, QStringLiteral("journey-2-sharing"));

    // Machine B: the same account signs in to control.
    QVERIFY(m_b->startTarvo({}));
    QVERIFY(m_b->placeTarvoWindow(kViewerWindowArea));
    QVERIFY(press(*m_b, QStringLiteral("账号用户名或邮箱")));
    m_b->x().type(kUser + QStringLiteral("\n"));
    m_b->x().type(kPassword + QStringLiteral("\n"));
    QVERIFY(press(*m_b, QStringLiteral("主控端")));
    // A's card in the list: named for its role, and "在线" on the same row.
    QVERIFY(QTest::qWaitFor([&] { return m_b->showsOnlineDevice(QStringLiteral("被控端")); }, kWaitMs));
    qInfo("%.1f s: A is online in B's list", m_clock.elapsed() / 1000.0);
    keepStep(*m_b, QStringLiteral("journey-3-devices"));

    // B connects to A's address from the connect tab and sees A's screen.
    QVERIFY(press(*m_b, QStringLiteral("连接")));
    QVERIFY(press(*m_b, QStringLiteral("被控端地址")));
    keepStep(*m_b, QStringLiteral("journey-4-connect-tab"));
    // Enter moves on to the optional password, where it does not connect: the keyboard goes on
    // past "记住密码" to the button.
    m_b->x().type(address.captured() + QStringLiteral("\n"));
    m_b->x().type(code); // the code copied on A
    m_b->x().tap("Tab");
    m_b->x().tap("Tab");
    m_b->x().tap("space");
    // A is new to B: B shows A's fingerprint and asks before the code is used.
    QVERIFY(waitForText(*m_b, QStringLiteral("首次连接此主机")));
    keepStep(*m_b, QStringLiteral("journey-5-first-contact"));
    // The fingerprint matches what A shows: Enter trusts it, as "信任并连接" would.
    QVERIFY(waitForText(*m_b, QStringLiteral("主机指纹")));
    m_b->x().tap("Return");
    QRectF area;
    QTRY_VERIFY_WITH_TIMEOUT(!(area = m_b->pictureArea()).isEmpty(), kWaitMs);
    // The picture is A's screen as it is now, scaled to the picture's size.
    QTRY_VERIFY_WITH_TIMEOUT(
        Pictures::psnr(m_b->picture(area = m_b->pictureArea()),
                       m_a->x().grab().scaled(area.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
            >= 30,
        kWaitMs);
    qInfo("%.1f s: B shows A's screen", m_clock.elapsed() / 1000.0);
    keepStep(*m_b, QStringLiteral("journey-6-remote-picture"));
}

QTEST_MAIN(TestUserJourney)
#include "test_user_journey.moc"
