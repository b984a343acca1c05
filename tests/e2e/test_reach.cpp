// Reaching one's own computer by its device id from wherever the viewer is. The host sits on a
// home network behind a router that masquerades it (NAT), the server on the public side; a
// viewer behind a second home router taps the host's card and is connected through the relay,
// one on the host's own network is connected directly, and one there with direct connections
// turned off goes through the relay. Real programs on their own displays, a real tarvo_server,
// network namespaces for the networks (NetworkLab). And a viewer connected across both NATs
// to the host's forwarded port comes back by itself after the host's network was cut for 5 s.
#include "AccountDevices.h"
#include "ApiClient.h"
#include "Machines.h"
#include "NetworkLab.h"
#include "Pictures.h"
#include "TestServer.h"

#include <QtTest>

namespace {

constexpr int kWaitMs = 90000;
const QRect kViewerWindowArea(0, 0, 1200, 860);

enum class Start { TapCard, CommandLine };

} // namespace

Q_DECLARE_METATYPE(Start)

class TestReach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void viewerReachesHost_data();
    void viewerReachesHost();
    void viewerComesBackAfterACut();

private:
    bool press(Machine &machine, const QString &label);
    void keepStep(Machine &machine, const QString &step);
    QByteArray sessionJson() const;

    QElapsedTimer m_clock;
    std::unique_ptr<NetworkLab> m_lab;
    NetworkLab::Site m_hostSite;
    NetworkLab::Site m_otherSite;
    std::unique_ptr<TestServer> m_server;
    QString m_token;
    std::unique_ptr<HostMachine> m_host;
    QString m_hostDeviceId;
    std::unique_ptr<ViewerMachine> m_viewer;
};

bool TestReach::press(Machine &machine, const QString &label)
{
    if (!QTest::qWaitFor([&] { return machine.clickText(label); }, kWaitMs))
        return false;
    qInfo("%.1f s: pressed \"%s\"", m_clock.elapsed() / 1000.0, qPrintable(label));
    return true;
}

void TestReach::keepStep(Machine &machine, const QString &step)
{
    if (qEnvironmentVariableIsSet("TARVO_E2E_SHOTS"))
        machine.saveScreenshot(step);
}

QByteArray TestReach::sessionJson() const
{
    const QJsonObject session{{"token", m_token}, {"user", QJsonValue()}, {"server_url", m_server->baseUrl()}};
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

void TestReach::initTestCase()
{
    if (const QString reason = NetworkLab::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_clock.start();
    m_lab = std::make_unique<NetworkLab>();
    m_hostSite = m_lab->addSite();
    QVERIFY2(!m_hostSite.lanNamespace.isEmpty(), qPrintable(m_lab->error()));
    m_otherSite = m_lab->addSite();
    QVERIFY2(!m_otherSite.lanNamespace.isEmpty(), qPrintable(m_lab->error()));

    m_server = std::make_unique<TestServer>();
    m_server->setListenAddress(NetworkLab::publicAddress());
    // On the ports the program knows by default: the network is the test's own.
    QVERIFY2(m_server->start({QStringLiteral("--verbose"), QStringLiteral("--rendezvous-port"), QStringLiteral("21115"),
                              QStringLiteral("--relay-port"), QStringLiteral("21116")}),
             qPrintable(m_server->log()));
    m_token = ApiClient(m_server->baseUrl()).registerUser(QStringLiteral("reach_user"));
    QVERIFY(!m_token.isEmpty());

    // The host: signed in on its home network, chooses to be controlled and shares.
    m_host = std::make_unique<HostMachine>(m_server->baseUrl());
    m_host->writeSession(sessionJson());
    m_host->setNetworkNamespace(m_hostSite.lanNamespace);
    QVERIFY(m_host->startDesktop());
    QVERIFY(m_host->startTarvo({}));
    QVERIFY(m_host->placeTarvoWindow(kHostWindowArea));
    QVERIFY(press(*m_host, QStringLiteral("被控端")));
    const QJsonObject host = waitForOnlineHost(m_server->baseUrl(), m_token, kWaitMs);
    QVERIFY2(!host.isEmpty(), "the host never came online with its identity");
    QVERIFY(!host.value(QStringLiteral("addresses")).toArray().isEmpty());
    m_hostDeviceId = host.value(QStringLiteral("device_id")).toString();
    qInfo("%.1f s: host %s online at %s", m_clock.elapsed() / 1000.0, qPrintable(m_hostDeviceId),
          qPrintable(host.value(QStringLiteral("addresses")).toArray().first().toString()));
}

void TestReach::cleanupTestCase()
{
    m_viewer.reset();
    m_host.reset();
    m_server.reset();
    m_lab.reset();
}

void TestReach::cleanup()
{
    if (QTest::currentTestFailed() && m_viewer) {
        m_viewer->saveScreenshot(QStringLiteral("reach-viewer-") + QTest::currentDataTag());
        m_host->saveScreenshot(QStringLiteral("reach-host-") + QTest::currentDataTag());
        qWarning("viewer showed: %s", qPrintable(m_viewer->tarvoText()));
        qWarning("viewer said: %s", qPrintable(m_viewer->tarvo().errors()));
        qWarning("host said: %s", qPrintable(m_host->tarvo().errors()));
        m_server->waitForLog(QStringLiteral("\n"), 100);
        qWarning("server said: %s", qPrintable(m_server->log()));
    }
    m_viewer.reset();
}

void TestReach::viewerReachesHost_data()
{
    QTest::addColumn<bool>("onHostLan");
    QTest::addColumn<bool>("p2p");
    QTest::addColumn<Start>("start");
    QTest::addColumn<QString>("title");

    QTest::newRow("behind another NAT, the card tapped") << false << true << Start::TapCard << "已连接 · 中继";
    QTest::newRow("on the host's network") << true << true << Start::CommandLine << "已连接 · 直连";
    QTest::newRow("on the host's network, direct off") << true << false << Start::CommandLine << "已连接 · 中继";
}

void TestReach::viewerReachesHost()
{
    QFETCH(bool, onHostLan);
    QFETCH(bool, p2p);
    QFETCH(Start, start);
    QFETCH(QString, title);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());

    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    m_viewer->writeSession(sessionJson());
    QDir().mkpath(m_viewer->dataDir());
    QFile settings(m_viewer->dataDir() + QStringLiteral("/settings.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(p2p ? "[viewer]\np2p=true\n" : "[viewer]\np2p=false\n");
    settings.close();
    m_viewer->setNetworkNamespace(onHostLan ? m_hostSite.lanNamespace : m_otherSite.lanNamespace);
    QVERIFY(m_viewer->startDisplay());

    // A one-time code: a new one for each session.
    const QString code = m_host->copyAccessCode(kWaitMs);
    QVERIFY(!code.isEmpty());
    if (start == Start::TapCard) {
        QVERIFY(m_viewer->startTarvo({}));
        QVERIFY(m_viewer->placeTarvoWindow(kViewerWindowArea));
        QVERIFY(press(*m_viewer, QStringLiteral("主控端")));
        QVERIFY(QTest::qWaitFor([&] { return m_viewer->showsOnlineDevice(QStringLiteral("被控端")); }, kWaitMs));
        keepStep(*m_viewer, QStringLiteral("reach-devices"));
        QVERIFY(press(*m_viewer, QStringLiteral("被控端")));
        // The host asks for its code, which the person at the viewer types in.
        QVERIFY(QTest::qWaitFor([&] { return m_viewer->showsText(QStringLiteral("请输入对方的访问码或密码")); },
                                kWaitMs));
        m_viewer->x().type(code + QStringLiteral("\n"));
    } else {
        QVERIFY(m_viewer->startTarvo({QStringLiteral("--connect-device"), m_hostDeviceId,
                                      QStringLiteral("--password-file"), m_viewer->writePasswordFile(code)}));
        QVERIFY(m_viewer->placeTarvoWindow(kViewerWindowArea));
    }

    // The host's screen, as it is now, within the viewer's picture.
    QRectF area;
    QTRY_VERIFY_WITH_TIMEOUT(!(area = m_viewer->pictureArea()).isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        Pictures::psnr(m_viewer->picture(area = m_viewer->pictureArea()),
                       m_host->x().grab().scaled(area.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
            >= 30,
        kWaitMs);
    qInfo("%.1f s: %s: the viewer shows the host's screen", m_clock.elapsed() / 1000.0, qPrintable(tag));
    // And says which way it came.
    QVERIFY(QTest::qWaitFor([&] { return m_viewer->showsText(title); }, kWaitMs));
    keepStep(*m_viewer, QStringLiteral("reach-") + tag);
}

// The host's home network loses its router for 5 s while the person at the viewer presses keys
// at the frozen picture: the viewer's link gives up and it connects again, and once
// the network is back it shows the host's screen again without anyone's help.
void TestReach::viewerComesBackAfterACut()
{
    constexpr int kCutMs = 5000;
    constexpr quint16 kSharingPort = 28080;
    QVERIFY2(m_lab->forwardPort(m_hostSite, kSharingPort), qPrintable(m_lab->error()));
    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    m_viewer->setNetworkNamespace(m_otherSite.lanNamespace);
    QVERIFY(m_viewer->startDisplay());
    const QString address = m_hostSite.routerAddress;
    m_viewer->trustHost(address + QStringLiteral(":%1").arg(kSharingPort), m_host->hostFingerprint());
    const QString code = m_host->copyAccessCode(kWaitMs);
    QVERIFY(!code.isEmpty());
    QVERIFY(m_viewer->startTarvo({QStringLiteral("--connect"), address, QStringLiteral("--password-file"),
                                  m_viewer->writePasswordFile(code)}));
    QVERIFY(m_viewer->placeTarvoWindow(kViewerWindowArea));
    const auto showsHostScreen = [&] {
        const QRectF area = m_viewer->pictureArea();
        return !area.isEmpty()
            && Pictures::psnr(m_viewer->picture(area), m_host->x().grab().scaled(area.size().toSize(), Qt::IgnoreAspectRatio,
                                                                                 Qt::SmoothTransformation))
            >= 30;
    };
    QVERIFY(QTest::qWaitFor(showsHostScreen, kWaitMs));
    qInfo("%.1f s: the viewer shows the host's screen across both NATs", m_clock.elapsed() / 1000.0);

    QVERIFY2(m_lab->setSiteLinked(m_hostSite, false), qPrintable(m_lab->error()));
    QElapsedTimer cut;
    cut.start();
    m_viewer->x().movePointer(m_viewer->pictureArea().center().toPoint());
    m_viewer->x().focusUnderPointer();
    while (cut.elapsed() < kCutMs) {
        m_viewer->x().tap("Shift_L");
        QTest::qWait(100);
    }
    QVERIFY2(m_lab->setSiteLinked(m_hostSite, true), qPrintable(m_lab->error()));
    qInfo("%.1f s: the host's network is back after %.1f s", m_clock.elapsed() / 1000.0, cut.elapsed() / 1000.0);
    // The screen said so while it lasted; the program's log keeps it.
    QVERIFY2(m_viewer->tarvo().errors().contains(QStringLiteral(" broke:")), "the viewer never noticed the cut");
    QVERIFY(QTest::qWaitFor([&] { return m_viewer->tarvo().errors().contains(QStringLiteral("back with")); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return m_viewer->showsText(QStringLiteral("已连接")); }, kWaitMs));
    QVERIFY(QTest::qWaitFor(showsHostScreen, kWaitMs));
    qInfo("%.1f s: the viewer is back by itself", m_clock.elapsed() / 1000.0);
    keepStep(*m_viewer, QStringLiteral("reach-back"));
}

QTEST_MAIN(TestReach)
#include "test_reach.moc"
