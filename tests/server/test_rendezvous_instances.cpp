// Two real tarvo_server processes on one throw-away PostgreSQL database, sharing the rendezvous
// registrations through it: a relay request made at either reaches the host through the one it
// registered with, and both sides meet on the relay of the instance that answered the request.
#include "ApiClient.h"
#include "RendezvousDatagram.h"
#include "RendezvousHost.h"
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace rendezvousHost;

namespace {

// Short, so that a silent device and a dead instance are forgotten within the test.
constexpr int lifetimeSeconds = 6;

struct Instance
{
    TestServer server;
    quint16 udpPort = 0;
    quint16 relayPort = 0;
    std::unique_ptr<ApiClient> api;
};

// A relay request that names its relay, as the host reads it: its type, its MAC under the
// device's secret and its timestamp checked, then the fields of its body.
struct SignedRelayRequest
{
    bool valid = false;
    QByteArray key;
    QString relayHost;
    int relayPort = 0;
};

SignedRelayRequest readRelayRequest(const QByteArray &datagram, const QByteArray &secret)
{
    const std::string_view bytes(datagram.constData(), size_t(datagram.size()));
    const auto fields = tarvo::rendezvous::open(bytes);
    if (!fields || fields->type != tarvo::RendezvousMessage::SignedRelayRequest
        || !tarvo::rendezvous::verify(bytes, std::string_view(secret.constData(), size_t(secret.size())))
        || qAbs(qint64(fields->timestamp) - now()) > tarvo::rendezvous::timeWindowSeconds)
        return {};
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(fields->body)).object();
    return {true, body.value(QStringLiteral("key")).toString().toLatin1(),
            body.value(QStringLiteral("relay_host")).toString(), body.value(QStringLiteral("relay_port")).toInt()};
}

QString relayPath(const QString &deviceId)
{
    return QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId);
}

} // namespace

class RendezvousInstancesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void hostReachedThroughAnyInstance_data();
    void hostReachedThroughAnyInstance();
    void deviceRegisteredNowhereRefused_data();
    void deviceRegisteredNowhereRefused();
    void registrationFollowsTheHost();
    // Last: it ends the first instance.
    void deadInstanceLeavesNothingBehind();

private:
    bool start(Instance &instance, const QString &id, const QStringList &extra = {});
    Instance &instance(const QString &name) { return name == QLatin1String("alpha") ? m_alpha : m_beta; }
    QStringList holderRows();

    // alpha owns the database; beta shares it and is destroyed first.
    Instance m_alpha;
    Instance m_beta;
    QString m_token;
    QString m_device;
    QByteArray m_secret;
    QString m_idleDevice; // bound, never registered
};

bool RendezvousInstancesTest::start(Instance &instance, const QString &id, const QStringList &extra)
{
    instance.udpPort = TestServer::freeUdpPort();
    instance.relayPort = TestServer::freeTcpPort();
    if (instance.udpPort == 0 || instance.relayPort == 0)
        return false;
    const bool started = instance.server.start(
        QStringList{QStringLiteral("--instance-id"), id, QStringLiteral("--rendezvous-port"),
                    QString::number(instance.udpPort), QStringLiteral("--relay-port"),
                    QString::number(instance.relayPort), QStringLiteral("--rendezvous-lifetime"),
                    QString::number(lifetimeSeconds),
                    // Every datagram of the test comes from one address, every key for one account.
                    QStringLiteral("--rendezvous-rate"), QStringLiteral("100000"),
                    QStringLiteral("--relay-keys-per-second"), QStringLiteral("1000"),
                    QStringLiteral("--relay-key-burst"), QStringLiteral("1000"),
                    QStringLiteral("--relay-max-per-account"), QStringLiteral("1000")}
        + extra);
    instance.api = std::make_unique<ApiClient>(instance.server.baseUrl());
    return started;
}

void RendezvousInstancesTest::initTestCase()
{
    if (const QString reason = TestServer::unavailableReason(); !reason.isEmpty())
        SKIP_OR_FAIL_WITHOUT_POSTGRES(reason);
    // alpha logs at debug level, so that the test sees when it forgets a silent device.
    QVERIFY2(start(m_alpha, QStringLiteral("alpha"), {QStringLiteral("--verbose")}), qPrintable(m_alpha.server.log()));
    m_beta.server.shareDatabaseOf(m_alpha.server);
    QVERIFY2(start(m_beta, QStringLiteral("beta")), qPrintable(m_beta.server.log()));
    QVERIFY(m_alpha.relayPort != m_beta.relayPort);

    // An account made on one instance is known to the other: they share one database.
    m_token = m_alpha.api->registerUser(QStringLiteral("alice"));
    m_device = m_beta.api->bind(m_token, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), &m_secret);
    m_idleDevice = m_beta.api->bind(m_token, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002"));
    QVERIFY(!m_device.isEmpty() && !m_idleDevice.isEmpty());
    QCOMPARE(m_secret.size(), 32);
}

QStringList RendezvousInstancesTest::holderRows()
{
    return m_alpha.server.column(
        QStringLiteral("SELECT instance_id FROM rendezvous_registrations WHERE device_id = %1").arg(m_device));
}

void RendezvousInstancesTest::hostReachedThroughAnyInstance_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("other");
    QTest::newRow("asked the instance the host registered with") << "alpha"
                                                                 << "beta";
    QTest::newRow("asked the other instance") << "beta"
                                              << "alpha";
}

void RendezvousInstancesTest::hostReachedThroughAnyInstance()
{
    QFETCH(QString, asked);
    QFETCH(QString, other);
    HostSocket host(m_alpha.udpPort);
    host.send(registration(m_device, m_secret));
    QCOMPARE(host.next(), QByteArray("\x01"));
    QCOMPARE(holderRows(), QStringList{QStringLiteral("alpha")});

    const ApiReply reply = instance(asked).api->post(relayPath(m_device), {}, m_token);
    QVERIFY2(reply.ok(), qPrintable(reply.message()));
    const QByteArray key = reply.data().value(QStringLiteral("key")).toString().toLatin1();
    QCOMPARE(reply.data().value(QStringLiteral("relay_host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(reply.data().value(QStringLiteral("relay_port")).toInt(), int(instance(asked).relayPort));

    // The request comes from the socket the host registered with, and names the asked relay.
    const QNetworkDatagram told = host.nextDatagram();
    QCOMPARE(told.senderPort(), int(m_alpha.udpPort));
    const SignedRelayRequest request = readRelayRequest(told.data(), m_secret);
    QVERIFY(request.valid);
    QCOMPARE(request.key, key);
    QCOMPARE(request.relayHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(request.relayPort, int(instance(asked).relayPort));

    // The key is good on that relay alone.
    auto elsewhere = relayConnection(instance(other).relayPort, key);
    QVERIFY(elsewhere);
    QVERIFY(closes(elsewhere.get()));
    auto hostSide = relayConnection(quint16(request.relayPort), request.key + "from the host");
    auto viewerSide = relayConnection(instance(asked).relayPort, key + "from the viewer");
    QVERIFY(hostSide && viewerSide);
    QVERIFY(receives(viewerSide.get(), "from the host"));
    QVERIFY(receives(hostSide.get(), "from the viewer"));
}

void RendezvousInstancesTest::deviceRegisteredNowhereRefused_data()
{
    QTest::addColumn<QString>("asked");
    QTest::newRow("alpha") << "alpha";
    QTest::newRow("beta") << "beta";
}

void RendezvousInstancesTest::deviceRegisteredNowhereRefused()
{
    QFETCH(QString, asked);
    const ApiReply reply = instance(asked).api->post(relayPath(m_idleDevice), {}, m_token);
    QCOMPARE(reply.httpStatus, 409);
    QVERIFY(!reply.ok());
}

// A host that registers again with the other instance (its NAT or the balancer moved it) is
// reached there; the instance it left forgetting it later does not lose it.
void RendezvousInstancesTest::registrationFollowsTheHost()
{
    HostSocket before(m_alpha.udpPort);
    before.send(registration(m_device, m_secret));
    QCOMPARE(before.next(), QByteArray("\x01"));
    HostSocket after(m_beta.udpPort);
    after.send(registration(m_device, m_secret));
    QCOMPARE(after.next(), QByteArray("\x01"));
    QCOMPARE(holderRows(), QStringList{QStringLiteral("beta")});

    const ApiReply first = m_alpha.api->post(relayPath(m_device), {}, m_token);
    QVERIFY2(first.ok(), qPrintable(first.message()));
    const QNetworkDatagram told = after.nextDatagram();
    QCOMPARE(told.senderPort(), int(m_beta.udpPort));
    QCOMPARE(readRelayRequest(told.data(), m_secret).key,
             first.data().value(QStringLiteral("key")).toString().toLatin1());

    // alpha forgets its stale registration once the lifetime has passed; the host keeps
    // beating to beta meanwhile.
    const QString forgotten = QStringLiteral("silent devices forgotten");
    const qsizetype forgottenBefore = m_alpha.server.log().count(forgotten);
    QDeadlineTimer deadline(60000);
    bool forgot = false;
    while (!forgot && !deadline.hasExpired()) {
        after.send(heartbeat(m_device, m_secret));
        QCOMPARE(after.next(), QByteArray("\x02"));
        forgot = m_alpha.server.waitForLog(
            [&](const QString &log) { return log.count(forgotten) > forgottenBefore; }, 2000);
    }
    QVERIFY2(forgot, "alpha never forgot the registration it lost");
    QCOMPARE(holderRows(), QStringList{QStringLiteral("beta")});
    const ApiReply second = m_alpha.api->post(relayPath(m_device), {}, m_token);
    QVERIFY2(second.ok(), qPrintable(second.message()));
    QCOMPARE(readRelayRequest(after.next(), m_secret).key,
             second.data().value(QStringLiteral("key")).toString().toLatin1());
}

// An instance that dies cleans nothing up; its rows expire with it, and the other instance no
// longer hands out keys for its hosts.
void RendezvousInstancesTest::deadInstanceLeavesNothingBehind()
{
    HostSocket host(m_alpha.udpPort);
    host.send(registration(m_device, m_secret));
    QCOMPARE(host.next(), QByteArray("\x01"));
    QCOMPARE(holderRows(), QStringList{QStringLiteral("alpha")});

    m_alpha.server.kill();
    const QString alphaRow = QStringLiteral("SELECT id FROM server_instances WHERE id = 'alpha'");
    QCOMPARE(m_alpha.server.column(alphaRow), QStringList{QStringLiteral("alpha")});
    QTRY_COMPARE_WITH_TIMEOUT(m_alpha.server.column(alphaRow), QStringList(), 4 * lifetimeSeconds * 1000);
    QCOMPARE(holderRows(), QStringList());
    QCOMPARE(m_beta.api->post(relayPath(m_device), {}, m_token).httpStatus, 409);
    // beta is alive and keeps its own row.
    QCOMPARE(m_alpha.server.column(QStringLiteral("SELECT id FROM server_instances")), QStringList{"beta"});
}

QTEST_GUILESS_MAIN(RendezvousInstancesTest)
#include "test_rendezvous_instances.moc"
