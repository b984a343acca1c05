// Opening a device by its id from the command line, against the real backend (tarvo_server on
// loopback with a throw-away database): the device must be in the signed-in account's list,
// online and with a known identity; this machine is then bound as a viewer.
#include "BackendTestSupport.h"
#include "DeviceLaunch.h"
#include "TestServer.h"

#include <QRandomGenerator>
#include <QTest>

class TestDeviceLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reachableDevice_data();
    void reachableDevice();
    void refused_data();
    void refused();

private:
    // Binds the account's host, another machine, with `fingerprint` when not empty, and says it
    // is online with `addresses` unless `online` is false. Its id.
    QString bindHost(const QByteArray &fingerprint, bool online, const QStringList &addresses = {});

    TestServer m_server;
    QString m_user;
    // The machine the host runs on, then this one; each home is the data folder from its making on.
    std::unique_ptr<ScratchHome> m_hostHome;
    std::unique_ptr<AuthService> m_host;
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<AuthService> m_auth;
};

namespace {

const QByteArray kFingerprint = QByteArray(32, '\x5a');
const QString kPassword = QStringLiteral("pass-word-1");

} // namespace

void TestDeviceLaunch::init()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.log()));
    m_hostHome = std::make_unique<ScratchHome>();
    m_hostHome->write("machine_id", "11111111-2222-4333-8444-555555555555");
    m_host = std::make_unique<AuthService>();
    m_host->setServerUrl(m_server.baseUrl());
    m_user = QStringLiteral("owner%1").arg(QRandomGenerator::global()->bounded(1000000));
    QVERIFY(QCoro::waitFor(m_host->registerUser(m_user, QString(), kPassword)).ok());
    // Read now, while the host's home is the data folder; the service keeps it from here on.
    QVERIFY(QCoro::waitFor(m_host->getMachineId()).ok());
    m_home = std::make_unique<ScratchHome>();
    m_home->write("machine_id", testMachineId);
    m_auth = std::make_unique<AuthService>();
    m_auth->setServerUrl(m_server.baseUrl());
    QVERIFY(QCoro::waitFor(m_auth->login(m_user, kPassword)).ok());
}

void TestDeviceLaunch::cleanup()
{
    m_auth.reset();
    m_home.reset();
    m_host.reset();
    m_hostHome.reset();
    m_server.stop();
}

QString TestDeviceLaunch::bindHost(const QByteArray &fingerprint, bool online, const QStringList &addresses)
{
    const QString hex = QString::fromLatin1(fingerprint.toHex());
    const auto bound = QCoro::waitFor(m_host->bindDevice(QStringLiteral("host"), hex));
    if (!bound || !bound.value())
        return {};
    if (online && !QCoro::waitFor(m_host->sendHeartbeat(*bound.value(), hex, addresses)))
        return {};
    return *bound.value();
}

void TestDeviceLaunch::reachableDevice_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("tryDirect");

    QTest::newRow("direct and relay") << QStringList{"192.168.1.20:28080", "10.0.0.7:28080"} << true;
    QTest::newRow("relay only") << QStringList{"192.168.1.20:28080"} << false;
    QTest::newRow("no direct address") << QStringList{} << true;
}

void TestDeviceLaunch::reachableDevice()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, tryDirect);
    const QString hostId = bindHost(kFingerprint, true, addresses);
    QVERIFY(!hostId.isEmpty());

    const ServiceResult<RemoteTarget> resolved =
        QCoro::waitFor(deviceLaunch::resolve(m_auth.get(), hostId, tryDirect));
    QVERIFY2(resolved.ok(), qPrintable(resolved.message()));
    const RemoteTarget &target = resolved.value();
    QCOMPARE(target.hostDeviceId, hostId);
    QCOMPARE(target.knownFingerprint, kFingerprint);
    QCOMPARE(target.directAddresses, addresses);
    QCOMPARE(target.tryDirect, tryDirect);
    QVERIFY(target.host.isEmpty());
    // This machine, bound as a viewer: a device of the account other than the host.
    QVERIFY(!target.deviceId.isEmpty());
    QVERIFY(target.deviceId != hostId);
    const auto devices = QCoro::waitFor(m_auth->listDevices());
    QVERIFY(devices.ok());
    QVERIFY(std::any_of(devices.value().begin(), devices.value().end(), [&](const QJsonObject &d) {
        return d.value("device_id").toVariant().toString() == target.deviceId;
    }));
}

void TestDeviceLaunch::refused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");

    QTest::newRow("signed out") << "signed out" << "请先登录，再按设备 ID 连接";
    QTest::newRow("another account's id") << "unknown id" << "当前账号下没有设备 %1";
    QTest::newRow("offline") << "offline" << "设备 %1 不在线或尚未共享屏幕";
    QTest::newRow("identity unknown") << "no fingerprint" << "设备 %1 不在线或尚未共享屏幕";
}

void TestDeviceLaunch::refused()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QString id = QStringLiteral("900000000000000001");
    if (situation == "signed out") {
        m_home = std::make_unique<ScratchHome>(); // nothing saved to restore
        m_auth = std::make_unique<AuthService>();
    } else if (situation == "offline")
        id = bindHost(kFingerprint, false);
    else if (situation == "no fingerprint")
        id = bindHost({}, true);
    QVERIFY(!id.isEmpty());

    const ServiceResult<RemoteTarget> resolved = QCoro::waitFor(deviceLaunch::resolve(m_auth.get(), id, true));
    QVERIFY(!resolved.ok());
    QCOMPARE(resolved.message(), message.contains("%1") ? message.arg(id) : message);
}

QTEST_GUILESS_MAIN(TestDeviceLaunch)
#include "test_device_launch.moc"
