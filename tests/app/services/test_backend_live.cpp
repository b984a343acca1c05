// The backend calls against the real tarvo_server on loopback with a throw-away database.
#include "BackendTestSupport.h"
#include "TestServer.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

class TestBackendLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void registerThenLogin();
    void wrongPasswordKeepsSession();
    void bindHeartbeatAndList();
    void uploadAndSessions();
    void otherAccountsDevicesRefused();
    void bindOverQuotaFails();
    void signedOutCallsFail();

private:
    // A fresh service with its own data directory, optionally signed in with `token`.
    std::unique_ptr<AuthService> client(ScratchHome &home, const std::optional<QString> &token = {});
    QString signUp(const QString &name);

    TestServer m_server;
    QString m_url;
    ScratchHome m_home;
    std::unique_ptr<AuthService> m_alice;
    QString m_aliceName;
    QString m_deviceId;
};

void TestBackendLive::initTestCase()
{
    leaveDesktopSession();
    QVERIFY2(m_server.start({QStringLiteral("--device-quota"), QStringLiteral("3")}), qPrintable(m_server.log()));
    m_url = m_server.baseUrl();

    m_aliceName = QStringLiteral("alice%1").arg(QRandomGenerator::global()->bounded(100000));
    m_alice = client(m_home);
}

void TestBackendLive::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<AuthService> TestBackendLive::client(ScratchHome &home, const std::optional<QString> &token)
{
    auto auth = std::make_unique<AuthService>();
    auth->setServerUrl(m_url);
    if (token)
        restoreSession(*auth, home, m_url, token);
    return auth;
}

QString TestBackendLive::signUp(const QString &name)
{
    ScratchHome home;
    auto auth = client(home);
    auto [ok, message] = QCoro::waitFor(auth->registerUser(name, QString(), QStringLiteral("pass-word-1")));
    return ok ? auth->token().value_or(QString()) : QString();
}

void TestBackendLive::registerThenLogin()
{
    QSignalSpy changes(m_alice.get(), &AuthService::changed);
    auto reg = QCoro::waitFor(m_alice->registerUser(m_aliceName, m_aliceName + "@example.test", "pass-word-1"));
    QCOMPARE(reg, std::make_pair(true, QStringLiteral("注册成功")));
    QVERIFY(m_alice->isLoggedIn());
    QCOMPARE(m_alice->username(), m_aliceName);
    QVERIFY(m_alice->quota().has_value());
    QCOMPARE(changes.count(), 1);

    // The same name again is refused with the server's own reason.
    ScratchHome other;
    auto second = client(other);
    auto dup = QCoro::waitFor(second->registerUser(m_aliceName, QString(), "pass-word-1"));
    QVERIFY(!dup.first);
    QVERIFY(!dup.second.isEmpty() && dup.second != QStringLiteral("注册失败") && !dup.second.startsWith("网络错误"));

    QCoro::waitFor(m_alice->logout());
    QVERIFY(!m_alice->isLoggedIn());
    auto login = QCoro::waitFor(m_alice->login(m_aliceName, "pass-word-1"));
    QCOMPARE(login, std::make_pair(true, QStringLiteral("登录成功")));
    QCOMPARE(changes.count(), 3);

    // The next run starts signed in from the session file.
    auto nextRun = client(m_home);
    QCoro::waitFor(nextRun->restoreSession());
    QCOMPARE(nextRun->token(), m_alice->token());
    QCOMPARE(nextRun->serverUrl(), m_url);
}

void TestBackendLive::wrongPasswordKeepsSession()
{
    const auto token = m_alice->token();
    auto wrong = QCoro::waitFor(m_alice->login(m_aliceName, "not-the-password"));
    QVERIFY(!wrong.first);
    QVERIFY(!wrong.second.isEmpty() && !wrong.second.startsWith("网络错误"));
    QCOMPARE(m_alice->token(), token);
}

void TestBackendLive::bindHeartbeatAndList()
{
    const AuthService::BindResult host = QCoro::waitFor(m_alice->bindDevice("host"));
    QCOMPARE(host.message, QStringLiteral("设备已绑定"));
    QVERIFY(host.ok && host.deviceId && !host.deviceId->isEmpty());
    const AuthService::BindResult again = QCoro::waitFor(m_alice->bindDevice("host"));
    QVERIFY(again.ok);
    QCOMPARE(again.deviceId, host.deviceId);
    m_deviceId = *host.deviceId;

    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)));
    auto [ok, devices] = QCoro::waitFor(m_alice->listDevices());
    QVERIFY(ok);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const QJsonObject &d) { return d.value("device_id").toString() == m_deviceId; });
    QVERIFY(found != devices.end());
    QCOMPARE(found->value("status").toInt(), 1);
    QCOMPARE(found->value("os_type").toString(), QStringLiteral("linux"));
    const QString machineId = QCoro::waitFor(m_alice->getMachineId());
    QCOMPARE(found->value("name").toString(), QStringLiteral("被控端-") + machineId.left(6));

    QVERIFY(!QCoro::waitFor(m_alice->sendHeartbeat("no-such-device")));
}

void TestBackendLive::uploadAndSessions()
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&jpeg, "JPG"));
    QVERIFY(QCoro::waitFor(m_alice->uploadFrame(m_deviceId, jpeg.data())));
    QVERIFY(!QCoro::waitFor(m_alice->uploadFrame(m_deviceId, QByteArray("not a jpeg"))));

    const std::optional<qint64> session = QCoro::waitFor(m_alice->startSession(m_deviceId));
    QVERIFY(session.has_value());
    QVERIFY(QCoro::waitFor(m_alice->endSession(*session, AuthService::SessionOutcome::Ended)));
    QVERIFY(!QCoro::waitFor(m_alice->startSession("no-such-device")).has_value());
}

void TestBackendLive::otherAccountsDevicesRefused()
{
    const QString bobToken = signUp(QStringLiteral("bob%1").arg(QRandomGenerator::global()->bounded(100000)));
    QVERIFY(!bobToken.isEmpty());
    ScratchHome bobHome;
    auto bob = client(bobHome, bobToken);
    QVERIFY(!QCoro::waitFor(bob->sendHeartbeat(m_deviceId)));
    QVERIFY(!QCoro::waitFor(bob->startSession(m_deviceId)).has_value());
    auto [ok, devices] = QCoro::waitFor(bob->listDevices());
    QVERIFY(ok);
    QVERIFY(devices.isEmpty());
}

// Each data directory is another machine; the server was started with room for three
// devices, and the fourth binding carries the server's reason.
void TestBackendLive::bindOverQuotaFails()
{
    const QString token = signUp(QStringLiteral("carol%1").arg(QRandomGenerator::global()->bounded(100000)));
    QVERIFY(!token.isEmpty());
    int bound = 0;
    AuthService::BindResult result;
    for (int i = 0; i < 10; ++i) {
        ScratchHome machine;
        machine.write("machine_id", QByteArray("MACHINE-") + QByteArray::number(i));
        auto auth = client(machine, token);
        result = QCoro::waitFor(auth->bindDevice(i % 2 ? "host" : "viewer"));
        if (!result.ok)
            break;
        ++bound;
    }
    QVERIFY2(!result.ok, "the server never refused a device");
    QCOMPARE(bound, 3);
    QVERIFY(!result.deviceId.has_value());
    QVERIFY(!result.message.isEmpty() && result.message != QStringLiteral("绑定失败")
            && !result.message.startsWith("网络错误"));
}

void TestBackendLive::signedOutCallsFail()
{
    QCoro::waitFor(m_alice->logout());
    QVERIFY(!QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)));
    QVERIFY(!QCoro::waitFor(m_alice->startSession(m_deviceId)).has_value());
    QVERIFY(!QCoro::waitFor(m_alice->endSession(1, AuthService::SessionOutcome::Ended)));
    // The device list is asked for even without a token, and the server refuses it.
    auto [ok, devices] = QCoro::waitFor(m_alice->listDevices());
    QVERIFY(!ok);
    QVERIFY(devices.isEmpty());
}

QTEST_GUILESS_MAIN(TestBackendLive)
#include "test_backend_live.moc"
