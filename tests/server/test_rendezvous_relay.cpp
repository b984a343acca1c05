// The rendezvous service, its allowance per address and the relay of the real tarvo_server, over
// UDP and TCP on loopback, together with the account route that issues relay keys.
#include "ApiClient.h"
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QHostAddress loopback(QHostAddress::LocalHost);

QByteArray registration(const QString &deviceId)
{
    return "\x01{\"device_id\":\"" + deviceId.toUtf8()
        + "\",\"public_key\":\"tarvo-pubkey-1700000000000-0000000042\",\"user_id\":null}";
}

// A host's rendezvous socket.
struct HostSocket
{
    QUdpSocket udp;
    quint16 serverPort;

    explicit HostSocket(quint16 port, const QHostAddress &from = loopback)
        : serverPort(port)
    {
        udp.bind(from, 0);
    }

    void send(const QByteArray &datagram) { udp.writeDatagram(datagram, loopback, serverPort); }

    // The next datagram from the server (empty when none comes within the wait).
    QByteArray next()
    {
        if (!QTest::qWaitFor([this] { return udp.hasPendingDatagrams(); }, 5000))
            return {};
        return udp.receiveDatagram().data();
    }

    // Reads every datagram waiting and returns how many there were.
    int drain()
    {
        int count = 0;
        for (; udp.hasPendingDatagrams(); ++count)
            udp.receiveDatagram();
        return count;
    }
};

std::unique_ptr<QTcpSocket> relayConnection(quint16 port, const QByteArray &firstBytes)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(loopback, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->write(firstBytes);
    return socket;
}

bool receives(QTcpSocket *socket, const QByteArray &expected)
{
    if (!QTest::qWaitFor([&] { return socket->bytesAvailable() >= expected.size(); }, 5000))
        return false;
    return socket->read(expected.size()) == expected;
}

bool closes(QTcpSocket *socket, int withinMs = 5000)
{
    return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, withinMs);
}

QString relayPath(const QString &deviceId)
{
    return QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId);
}

} // namespace

class RendezvousRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void answersRegistrationAndHeartbeat();
    void ignoresWithoutAnswer_data();
    void ignoresWithoutAnswer();
    void forgetsSilentDevice();
    void relayRouteRefuses_data();
    void relayRouteRefuses();
    void relayJoinsTwoConnections();
    void metricsFollowTheRelay();
    void relayClosesStrangers();
    void relayClosesSilentConnection();
    void rateLimitsEachAddress();

private:
    // A host socket registered for alice's device, its confirmation read.
    std::unique_ptr<HostSocket> registeredHost();
    // Asks for a relay key as alice and reads the key the host is sent.
    QByteArray issueKey(HostSocket &host, QJsonObject *data = nullptr);
    // One series of /metrics (0 when it is not there).
    double metric(const QByteArray &series);

    TestServer m_server;
    std::unique_ptr<ApiClient> m_api;
    quint16 m_udpPort = 0;
    quint16 m_relayPort = 0;
    quint16 m_metricsPort = 0;
    QString m_alice;
    QString m_bob;
    QString m_aliceDevice;
    QString m_bobDevice;
};

void RendezvousRelayTest::initTestCase()
{
    m_udpPort = TestServer::freeUdpPort();
    m_relayPort = TestServer::freeTcpPort();
    m_metricsPort = TestServer::freeTcpPort();
    QVERIFY(m_udpPort && m_relayPort && m_metricsPort && m_metricsPort != m_relayPort);
    QVERIFY2(
        m_server.start({QStringLiteral("--rendezvous-port"), QString::number(m_udpPort), QStringLiteral("--relay-port"),
                        QString::number(m_relayPort), QStringLiteral("--rendezvous-lifetime"), QStringLiteral("2"),
                        QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(m_metricsPort),
                        // Every datagram of the test comes from one address.
                        QStringLiteral("--rendezvous-rate"), QStringLiteral("100000")}),
        qPrintable(m_server.log()));
    m_api = std::make_unique<ApiClient>(m_server.baseUrl());
    m_alice = m_api->registerUser(QStringLiteral("alice"));
    m_bob = m_api->registerUser(QStringLiteral("bob"));
    m_aliceDevice = m_api->bind(m_alice, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    m_bobDevice = m_api->bind(m_bob, QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"));
    QVERIFY(!m_aliceDevice.isEmpty() && !m_bobDevice.isEmpty());
}

void RendezvousRelayTest::cleanupTestCase()
{
    m_server.stop();
    QVERIFY2(!m_server.log().contains(QStringLiteral("key=")), "no key in the log");
}

std::unique_ptr<HostSocket> RendezvousRelayTest::registeredHost()
{
    auto host = std::make_unique<HostSocket>(m_udpPort);
    host->send(registration(m_aliceDevice));
    if (host->next() != QByteArray("\x01"))
        return nullptr;
    return host;
}

QByteArray RendezvousRelayTest::issueKey(HostSocket &host, QJsonObject *data)
{
    const ApiReply reply = m_api->post(relayPath(m_aliceDevice), {}, m_alice);
    if (!reply.ok())
        return {};
    if (data)
        *data = reply.data();
    const QByteArray key = reply.data().value(QStringLiteral("key")).toString().toUtf8();
    const QByteArray told = host.next();
    return told == "\x04" + key ? key : QByteArray();
}

void RendezvousRelayTest::answersRegistrationAndHeartbeat()
{
    auto host = registeredHost();
    QVERIFY(host);
    for (int i = 0; i < 3; ++i) {
        host->send("\x02" + m_aliceDevice.toUtf8());
        QCOMPARE(host->next(), QByteArray("\x02"));
    }
    // A second registration from another socket takes the device over; the old one is not heard.
    HostSocket moved(m_udpPort);
    moved.send(registration(m_aliceDevice));
    QCOMPARE(moved.next(), QByteArray("\x01"));
    host->send("\x02" + m_aliceDevice.toUtf8());
    moved.send("\x02" + m_aliceDevice.toUtf8());
    QCOMPARE(moved.next(), QByteArray("\x02"));
    QVERIFY(!host->udp.hasPendingDatagrams());
}

void RendezvousRelayTest::ignoresWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("type byte only") << QByteArray("\x01");
    QTest::newRow("unknown type") << QByteArray("\x07{\"device_id\":\"1\"}");
    QTest::newRow("type 4 from a host") << QByteArray("\x04somekey");
    QTest::newRow("registration not JSON") << QByteArray("\x01not json");
    QTest::newRow("registration a JSON array") << QByteArray("\x01[1,2]");
    QTest::newRow("registration without id") << QByteArray("\x01{\"public_key\":\"k\",\"user_id\":null}");
    QTest::newRow("registration with numeric id") << QByteArray("\x01{\"device_id\":7,\"public_key\":\"k\"}");
    QTest::newRow("registration with empty id") << QByteArray("\x01{\"device_id\":\"\",\"public_key\":\"k\"}");
    QTest::newRow("oversize registration")
        << QByteArray("\x01{\"device_id\":\"9\",\"public_key\":\"" + QByteArray(2000, 'k') + "\"}");
    QTest::newRow("heartbeat for an unknown device") << QByteArray("\x02"
                                                                   "no-such-device");
    QTest::newRow("heartbeat without id") << QByteArray("\x02");
}

void RendezvousRelayTest::ignoresWithoutAnswer()
{
    QFETCH(QByteArray, datagram);
    auto host = registeredHost();
    QVERIFY(host);
    host->send(datagram);
    // Handled in order: the first answer is the one to this heartbeat.
    host->send("\x02" + m_aliceDevice.toUtf8());
    QCOMPARE(host->next(), QByteArray("\x02"));
    QVERIFY(!host->udp.hasPendingDatagrams());
}

void RendezvousRelayTest::forgetsSilentDevice()
{
    auto host = registeredHost();
    QVERIFY(host);
    QVERIFY(!issueKey(*host).isEmpty());
    // With a two-second lifetime, a silent device is soon unknown to the relay route.
    QTRY_COMPARE_WITH_TIMEOUT(m_api->post(relayPath(m_aliceDevice), {}, m_alice).httpStatus, 409, 10000);
    const ApiReply refused = m_api->post(relayPath(m_aliceDevice), {}, m_alice);
    QVERIFY(!refused.ok());
    QVERIFY(refused.message().contains(QStringLiteral("ID服务器")));
    while (host->udp.hasPendingDatagrams()) // relay requests from the keys issued meanwhile
        host->udp.receiveDatagram();
    host->send("\x02" + m_aliceDevice.toUtf8());
    host->send(registration(m_aliceDevice));
    QCOMPARE(host->next(), QByteArray("\x01")); // no answer to the late heartbeat
}

void RendezvousRelayTest::relayRouteRefuses_data()
{
    QTest::addColumn<QString>("who");    // alice, bob or none
    QTest::addColumn<QString>("device"); // alice, bob or a literal
    QTest::addColumn<int>("status");
    QTest::newRow("another account's device") << "alice"
                                              << "bob" << 404;
    QTest::newRow("own device, not registered") << "bob"
                                                << "bob" << 409;
    QTest::newRow("no such device") << "alice"
                                    << "999999" << 404;
    QTest::newRow("not a device id") << "alice"
                                     << "abc" << 404;
    QTest::newRow("no token") << "none"
                              << "alice" << 401;
}

void RendezvousRelayTest::relayRouteRefuses()
{
    QFETCH(QString, who);
    QFETCH(QString, device);
    QFETCH(int, status);
    auto host = registeredHost(); // alice's device is registered; bob's never is
    QVERIFY(host);
    const QString token = who == "alice" ? m_alice : who == "bob" ? m_bob : QString();
    const QString id = device == "alice" ? m_aliceDevice : device == "bob" ? m_bobDevice : device;
    const ApiReply reply = m_api->post(relayPath(id), {}, token);
    QCOMPARE(reply.httpStatus, status);
    QVERIFY(!reply.ok());
    QVERIFY(!reply.message().isEmpty());
    // Nothing was sent to the registered host: its next datagram answers this heartbeat.
    host->send("\x02" + m_aliceDevice.toUtf8());
    QCOMPARE(host->next(), QByteArray("\x02"));
}

double RendezvousRelayTest::metric(const QByteArray &series)
{
    QTcpSocket socket;
    socket.connectToHost(loopback, m_metricsPort);
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray text;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        text += socket.readAll();
    text += socket.readAll();
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    return 0;
}

// The rendezvous registration, the pair and the bytes it relays are counted; the pair stops
// counting as active once it is closed.
void RendezvousRelayTest::metricsFollowTheRelay()
{
    const double registrations = metric("tarvo_rendezvous_registrations_total");
    const double pairs = metric("tarvo_relay_pairs_total");
    const double active = metric("tarvo_relay_pairs_active");
    const double bytes = metric("tarvo_relay_bytes_total");
    auto host = registeredHost();
    QVERIFY(host);
    QCOMPARE(metric("tarvo_rendezvous_registrations_total"), registrations + 1);

    const QByteArray key = issueKey(*host);
    QVERIFY(!key.isEmpty());
    auto hostSide = relayConnection(m_relayPort, key + "0123456789");
    auto askerSide = relayConnection(m_relayPort, key + "abcde");
    QVERIFY(hostSide && askerSide);
    QVERIFY(receives(askerSide.get(), "0123456789"));
    QVERIFY(receives(hostSide.get(), "abcde"));
    QCOMPARE(metric("tarvo_relay_pairs_total"), pairs + 1);
    QCOMPARE(metric("tarvo_relay_pairs_active"), active + 1);
    QCOMPARE(metric("tarvo_relay_bytes_total"), bytes + 15);

    hostSide->close();
    QVERIFY(closes(askerSide.get()));
    QTRY_COMPARE_WITH_TIMEOUT(metric("tarvo_relay_pairs_active"), active, 5000);
}

void RendezvousRelayTest::relayJoinsTwoConnections()
{
    auto host = registeredHost();
    QVERIFY(host);
    QJsonObject grant;
    const QByteArray key = issueKey(*host, &grant);
    QVERIFY(!key.isEmpty());
    QCOMPARE(grant.value(QStringLiteral("relay_host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(grant.value(QStringLiteral("relay_port")).toInt(), int(m_relayPort));

    // Bytes sent right behind the key are relayed too.
    auto hostSide = relayConnection(m_relayPort, key + "hello from the host");
    auto askerSide = relayConnection(m_relayPort, key);
    QVERIFY(hostSide && askerSide);
    QVERIFY(receives(askerSide.get(), "hello from the host"));
    const QByteArray bulk(3 * 1024 * 1024, 'b'); // more than the relay buffers at once
    askerSide->write(bulk);
    QVERIFY(receives(hostSide.get(), bulk));

    // The key is spent: a third connection with it is closed.
    auto third = relayConnection(m_relayPort, key);
    QVERIFY(third);
    QVERIFY(closes(third.get()));

    // Either side closing ends the pair, after what it sent has been passed on.
    hostSide->write("bye");
    hostSide->disconnectFromHost();
    QVERIFY(closes(askerSide.get()));
    QCOMPARE(askerSide->readAll(), QByteArray("bye"));
}

void RendezvousRelayTest::relayClosesStrangers()
{
    auto host = registeredHost();
    QVERIFY(host);
    const QByteArray key = issueKey(*host);
    QVERIFY(!key.isEmpty());
    QByteArray wrong = key;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    auto stranger = relayConnection(m_relayPort, wrong);
    QVERIFY(stranger);
    QVERIFY(closes(stranger.get()));
    // The real key still works after a wrong one was tried.
    auto first = relayConnection(m_relayPort, key + "x");
    auto second = relayConnection(m_relayPort, key);
    QVERIFY(receives(second.get(), "x"));
}

void RendezvousRelayTest::relayClosesSilentConnection()
{
    auto host = registeredHost();
    QVERIFY(host);
    const QByteArray key = issueKey(*host);
    auto silent = relayConnection(m_relayPort, {});
    auto halfKey = relayConnection(m_relayPort, key.left(key.size() / 2));
    QVERIFY(silent && halfKey);
    QVERIFY(closes(silent.get(), 15000));
    QVERIFY(closes(halfKey.get(), 5000));
}

void RendezvousRelayTest::rateLimitsEachAddress()
{
    // A server of its own that handles three datagrams per address per second.
    TestServer server;
    const quint16 udpPort = TestServer::freeUdpPort();
    QVERIFY(udpPort);
    QVERIFY2(server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort),
                           QStringLiteral("--rendezvous-rate"), QStringLiteral("3")}),
             qPrintable(server.log()));
    HostSocket flooder(udpPort);
    HostSocket otherPort(udpPort); // the flooder's address, another port: the same allowance
    HostSocket otherAddress(udpPort, QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(otherAddress.udp.state(), QAbstractSocket::BoundState);

    // Sent while the server is stopped, the whole burst waits for it and is read in one turn
    // at one reading of its clock: one second's allowance, however slow the machine.
    QVERIFY(server.pause());
    auto resumeAnyway = qScopeGuard([&] { server.resume(); });
    for (int i = 0; i < 10; ++i)
        flooder.send(registration(QStringLiteral("71")));
    otherPort.send(registration(QStringLiteral("72")));
    otherAddress.send(registration(QStringLiteral("73")));
    server.resume();

    // Answered in the order read: once the other address has its answer, every answer the
    // burst gets has been sent.
    QCOMPARE(otherAddress.next(), QByteArray("\x01"));
    int answered = 0;
    QVERIFY(QTest::qWaitFor([&] { return (answered += flooder.drain()) >= 3; }, 5000));
    QCOMPARE(answered, 3);
    QCOMPARE(otherPort.drain(), 0);

    // The allowance comes back with the next second: asked until answered, within a deadline.
    bool answeredAgain = false;
    QDeadlineTimer deadline(10000);
    while (!answeredAgain && !deadline.hasExpired()) {
        flooder.send(registration(QStringLiteral("71")));
        answeredAgain = QTest::qWaitFor([&] { return flooder.udp.hasPendingDatagrams(); }, 100);
    }
    QVERIFY(answeredAgain);
    QCOMPARE(flooder.next(), QByteArray("\x01"));
}

QTEST_GUILESS_MAIN(RendezvousRelayTest)
#include "test_rendezvous_relay.moc"
