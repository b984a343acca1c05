// The rendezvous client against the real tarvo_server on loopback: the account service binds
// the host and keeps its device secret, the client registers with datagrams signed with it, a
// second session of the account asks for a relay, the client is told the key over the
// rendezvous service and joins the test's own peer on the relay.
#include "ApiClient.h"
#include "AuthService.h"
#include "RelayService.h"
#include "ServicesTestSupport.h"
#include "TestServer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

namespace {

// The client's diagnostic lines, collected to make sure that the relay key never reaches them.
QStringList g_relayLog;
QtMessageHandler g_previousHandler = nullptr;

void collectRelayLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, "tarvo.relay") == 0)
        g_relayLog << text;
    g_previousHandler(type, context, text);
}

} // namespace

class TestRelayLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostJoinsRelayPeer();
    void hostWithoutSecretGetsNoKey();

private:
    // A host signed in as `name` and bound through the account service; its device id.
    QString bindHost(const QString &name, const QString &password);

    TestServer m_server;
    ScratchHome m_home;
    quint16 m_udpPort = 0;
    quint16 m_relayPort = 0;
};

void TestRelayLive::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(collectRelayLog);
    leaveDesktopSession();
    m_udpPort = TestServer::freeUdpPort();
    m_relayPort = TestServer::freeTcpPort();
    QVERIFY2(m_server.start({QStringLiteral("--rendezvous-port"), QString::number(m_udpPort),
                             QStringLiteral("--relay-port"), QString::number(m_relayPort)}),
             qPrintable(m_server.log()));
}

void TestRelayLive::cleanupTestCase()
{
    m_server.stop();
}

QString TestRelayLive::bindHost(const QString &name, const QString &password)
{
    ApiClient api(m_server.baseUrl());
    if (api.registerUser(name, password).isEmpty())
        return {};
    AuthService auth;
    auth.setServerUrl(m_server.baseUrl());
    if (!QCoro::waitFor(auth.login(name, password)).ok())
        return {};
    const ServiceResult<std::optional<QString>> bound = QCoro::waitFor(auth.bindDevice(QStringLiteral("host")));
    return bound.ok() ? bound.value().value_or(QString()) : QString();
}

void TestRelayLive::hostJoinsRelayPeer()
{
    ApiClient api(m_server.baseUrl());
    const QString deviceId = bindHost(QStringLiteral("carol"), QStringLiteral("carol-pass"));
    QVERIFY(!deviceId.isEmpty());
    // Kept sealed: the file holds no secret in the clear (it is never logged either).
    QVERIFY(m_home.read(QStringLiteral("device-secrets.json")).contains(deviceId.toUtf8()));

    // The host: what the settings screen and the host screen do.
    RelayService relay;
    relay.configureServer(QStringLiteral("127.0.0.1"), m_udpPort, m_relayPort);
    relay.setDeviceId(deviceId);
    // What the sharing host does with a relay connection: takes it over and reads it.
    QPointer<QSslSocket> handedOver;
    qint64 received = 0;
    QObject taker;
    QObject::connect(&relay, &RelayService::relayConnected, &taker, [&](QSslSocket *socket) {
        socket->setParent(&taker);
        handedOver = socket;
        QObject::connect(socket, &QIODevice::readyRead, socket,
                         [&, socket] { received += socket->skip(socket->bytesAvailable()); });
    });
    QSignalSpy changed(&relay, &RelayService::changed);
    relay.connectToServer();
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(relay.isRegistered());

    // The asking side: another session of the same account.
    const ApiReply login = api.post(QStringLiteral("/api/v1/login"),
                                    {{QStringLiteral("account"), QStringLiteral("carol")},
                                     {QStringLiteral("password"), QStringLiteral("carol-pass")}});
    QVERIFY2(login.ok(), qPrintable(login.message()));
    const QString askerToken = login.data().value(QStringLiteral("token")).toString();
    QVERIFY(!askerToken.isEmpty());
    // Granted only for a device the rendezvous service has registered (409 otherwise); the
    // registration left before the sign-in above, so the server has read it by now.
    const ApiReply grant = api.post(QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId), {}, askerToken);
    QVERIFY2(grant.ok(), qPrintable(grant.message()));
    const QByteArray key = grant.data().value(QStringLiteral("key")).toString().toUtf8();
    QVERIFY(!key.isEmpty());

    // The relay holds whichever side comes first until the other one brings the same key.
    QTcpSocket peer;
    peer.connectToHost(grant.data().value(QStringLiteral("relay_host")).toString(),
                       quint16(grant.data().value(QStringLiteral("relay_port")).toInt()));
    QVERIFY(peer.waitForConnected(5000));
    // Far more than the relay and both kernels can hold: it all reaches the connection the
    // host took over, and nothing of the key with it.
    const QByteArray bulk(64 * 1024 * 1024, 'p');
    peer.write(key + bulk);
    QTRY_COMPARE_WITH_TIMEOUT(received, qint64(bulk.size()), 60000);
    QCOMPARE(peer.state(), QAbstractSocket::ConnectedState);

    // The host closing its end ends the pair.
    QSignalSpy closed(&peer, &QTcpSocket::disconnected);
    QVERIFY(handedOver);
    handedOver->disconnectFromHost();
    QVERIFY(closed.wait(10000));

    for (const QString &line : std::as_const(g_relayLog))
        QVERIFY2(!line.contains(QString::fromUtf8(key)), qPrintable(line));
    QVERIFY(!m_server.log().contains(QString::fromUtf8(key)));
}

// A host whose secret was lost (or replaced by a bind elsewhere) signs with the wrong key: the
// server ignores it, and the account gets no relay key for the device.
void TestRelayLive::hostWithoutSecretGetsNoKey()
{
    const QString deviceId = bindHost(QStringLiteral("dave"), QStringLiteral("dave-pass"));
    QVERIFY(!deviceId.isEmpty());
    ApiClient api(m_server.baseUrl());
    QByteArray replaced;
    const ApiReply login = api.post(QStringLiteral("/api/v1/login"),
                                    {{QStringLiteral("account"), QStringLiteral("dave")},
                                     {QStringLiteral("password"), QStringLiteral("dave-pass")}});
    const QString token = login.data().value(QStringLiteral("token")).toString();
    // Another machine of the account binds the same identifier: the kept secret is now stale.
    AuthService sameMachine;
    const QString uuid = QCoro::waitFor(sameMachine.getMachineId()).valueOr(QString());
    QCOMPARE(api.bind(token, uuid, &replaced), deviceId);

    RelayService relay;
    relay.configureServer(QStringLiteral("127.0.0.1"), m_udpPort, m_relayPort);
    relay.setDeviceId(deviceId);
    QSignalSpy changed(&relay, &RelayService::changed);
    relay.connectToServer();
    QTRY_COMPARE(changed.count(), 2);
    // Registered as far as the client can tell; the server's refusals are silent.
    QVERIFY(relay.isRegistered());
    QVERIFY(m_server.waitForLog(QStringLiteral("with a wrong MAC"), 30000));
    const ApiReply grant = api.post(QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId), {}, token);
    QCOMPARE(grant.httpStatus, 409);
    relay.dispose();
}

QTEST_GUILESS_MAIN(TestRelayLive)
#include "test_relay_live.moc"
