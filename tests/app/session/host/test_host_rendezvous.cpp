// A signed-in host becomes reachable by its id on its own: sharing registers it with the
// rendezvous service of the real tarvo_server on loopback, found beside the account backend
// unless a server was named, so that the account may ask the relay for it.
#include "ApiClient.h"
#include "BackendTestSupport.h"
#include "HostSession.h"
#include "RelayService.h"
#include "SecureTestSupport.h"
#include "TestServer.h"

#include <QtTest>

class TestHostRendezvous : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void registersWhenSharing_data();
    void registersWhenSharing();

private:
    // Whether the account gets a relay key for the device within a few seconds, asked at a pace
    // the server's allowance for keys lets through.
    bool relayGranted(const QString &deviceId);

    TestServer m_server;
    quint16 m_udpPort = 0;
    quint16 m_relayPort = 0;
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<AuthService> m_auth;
    QString m_token;
    QString m_deviceId;
};

void TestHostRendezvous::init()
{
    m_udpPort = TestServer::freeUdpPort();
    m_relayPort = TestServer::freeTcpPort();
    QVERIFY2(m_server.start({QStringLiteral("--rendezvous-port"), QString::number(m_udpPort),
                             QStringLiteral("--relay-port"), QString::number(m_relayPort)}),
             qPrintable(m_server.log()));
    m_home = std::make_unique<ScratchHome>();
    m_auth = std::make_unique<AuthService>();
    m_auth->setServerUrl(m_server.baseUrl());
    const QString name = QStringLiteral("host%1").arg(QRandomGenerator::global()->bounded(1000000));
    QVERIFY(QCoro::waitFor(m_auth->registerUser(name, QString(), QStringLiteral("pass-word-1"))).ok());
    m_token = m_auth->token().value_or(QString());
    const auto bound = QCoro::waitFor(m_auth->bindDevice(QStringLiteral("host")));
    QVERIFY2(bound.ok() && bound.value(), qPrintable(bound.message()));
    m_deviceId = *bound.value();
}

void TestHostRendezvous::cleanup()
{
    m_auth.reset();
    m_home.reset();
    m_server.stop();
}

bool TestHostRendezvous::relayGranted(const QString &deviceId)
{
    ApiClient api(m_server.baseUrl());
    const QString path = QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (api.post(path, {}, m_token).ok())
            return true;
        QTest::qWait(600);
    }
    return false;
}

void TestHostRendezvous::registersWhenSharing_data()
{
    QTest::addColumn<QString>("serverHost"); // as configured; empty: beside the backend
    QTest::addColumn<bool>("bound");
    QTest::addColumn<bool>("reachable");

    QTest::newRow("beside the backend") << "" << true << true;
    QTest::newRow("the server the user named") << "127.0.0.1" << true << true;
    QTest::newRow("a named server that is not there") << "127.0.0.2" << true << false;
    QTest::newRow("not bound to the account") << "" << false << false;
}

void TestHostRendezvous::registersWhenSharing()
{
    QFETCH(QString, serverHost);
    QFETCH(bool, bound);
    QFETCH(bool, reachable);
    RelayService relay;
    relay.configureServer(serverHost, m_udpPort, m_relayPort);
    HostSession session(bound ? m_deviceId : QString(), 0, m_auth.get(), &relay);
    session.start();

    if (bound)
        QTRY_VERIFY(relay.isRegistered());
    QCOMPARE(relayGranted(m_deviceId), reachable);
    QCOMPARE(relay.isRegistered(), bound);
}

QTEST_MAIN(TestHostRendezvous)
#include "test_host_rendezvous.moc"
