// The rendezvous service, its allowance per address and the relay of the real tarvo_server, over
// UDP and TCP on loopback, together with the account route that issues relay keys.
#include "ApiClient.h"
#include "RendezvousDatagram.h"
#include "RendezvousHost.h"
#include "TestServer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace rendezvousHost;

namespace {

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
    void replayedDatagramsIgnored();
    void forgerGetsNoRelayKey();
    void rebindReplacesSecret();
    void forgedFloodLeavesTableUnchanged();
    void accountPastQuotaRefused();

private:
    // A host socket registered for alice's device, its confirmation read.
    std::unique_ptr<HostSocket> registeredHost();
    // Asks for a relay key as alice and reads the key the host is sent.
    QByteArray issueKey(HostSocket &host, QJsonObject *data = nullptr);
    // One series of /metrics (0 when it is not there).
    double metric(const QByteArray &series, quint16 port = 0);

    TestServer m_server;
    std::unique_ptr<ApiClient> m_api;
    quint16 m_udpPort = 0;
    quint16 m_relayPort = 0;
    quint16 m_metricsPort = 0;
    QString m_alice;
    QString m_bob;
    QString m_aliceDevice;
    QString m_bobDevice;
    QByteArray m_aliceSecret;
    QByteArray m_bobSecret;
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
                        // Every datagram of the test comes from one address, every key for one account.
                        QStringLiteral("--rendezvous-rate"), QStringLiteral("100000"),
                        QStringLiteral("--relay-keys-per-second"), QStringLiteral("1000"),
                        QStringLiteral("--relay-key-burst"), QStringLiteral("1000"),
                        QStringLiteral("--relay-max-per-account"), QStringLiteral("1000")}),
        qPrintable(m_server.log()));
    m_api = std::make_unique<ApiClient>(m_server.baseUrl());
    m_alice = m_api->registerUser(QStringLiteral("alice"));
    m_bob = m_api->registerUser(QStringLiteral("bob"));
    m_aliceDevice = m_api->bind(m_alice, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), &m_aliceSecret);
    m_bobDevice = m_api->bind(m_bob, QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"), &m_bobSecret);
    QVERIFY(!m_aliceDevice.isEmpty() && !m_bobDevice.isEmpty());
    QCOMPARE(m_aliceSecret.size(), 32);
}

void RendezvousRelayTest::cleanupTestCase()
{
    m_server.stop();
    QVERIFY2(!m_server.log().contains(QStringLiteral("key=")), "no key in the log");
}

std::unique_ptr<HostSocket> RendezvousRelayTest::registeredHost()
{
    auto host = std::make_unique<HostSocket>(m_udpPort);
    host->send(registration(m_aliceDevice, m_aliceSecret));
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
        host->send(heartbeat(m_aliceDevice, m_aliceSecret));
        QCOMPARE(host->next(), QByteArray("\x02"));
    }
    // A second registration from another socket takes the device over; the old one is not heard.
    HostSocket moved(m_udpPort);
    moved.send(registration(m_aliceDevice, m_aliceSecret));
    QCOMPARE(moved.next(), QByteArray("\x01"));
    host->send(heartbeat(m_aliceDevice, m_aliceSecret));
    moved.send(heartbeat(m_aliceDevice, m_aliceSecret));
    QCOMPARE(moved.next(), QByteArray("\x02"));
    QVERIFY(!host->udp.hasPendingDatagrams());
}

void RendezvousRelayTest::ignoresWithoutAnswer_data()
{
    using tarvo::RendezvousMessage;
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray id = m_aliceDevice.toUtf8();
    const QByteArray &secret = m_aliceSecret;
    const auto registrationOf = [&](const QByteArray &body) {
        return signedDatagram(RendezvousMessage::Registration, body, secret);
    };
    QByteArray tampered = registration(m_aliceDevice, secret);
    tampered[30] = char(tampered[30] ^ 1); // inside the body
    QByteArray badMac = heartbeat(m_aliceDevice, secret);
    badMac[badMac.size() - 1] = char(badMac.back() ^ 1);

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("type byte only") << QByteArray("\x01");
    QTest::newRow("unknown type, signed") << signedDatagram(RendezvousMessage(7), id, secret);
    QTest::newRow("type 4 from a host") << QByteArray("\x04somekey");
    QTest::newRow("unsigned registration") << "\x01" + registrationBody(m_aliceDevice);
    QTest::newRow("unsigned heartbeat") << "\x02" + id;
    QTest::newRow("registration under a wrong secret") << registration(m_aliceDevice, randomSecret());
    QTest::newRow("registration under another device's secret") << registration(m_aliceDevice, m_bobSecret);
    QTest::newRow("registration under an empty secret") << registration(m_aliceDevice, QByteArray());
    QTest::newRow("heartbeat under a wrong secret") << heartbeat(m_aliceDevice, randomSecret());
    QTest::newRow("body changed after signing") << tampered;
    QTest::newRow("MAC changed") << badMac;
    QTest::newRow("MAC cut short") << heartbeat(m_aliceDevice, secret).chopped(1);
    QTest::newRow("61 s old") << registration(m_aliceDevice, secret, now() - 61);
    // Well past the window: the rows are made before any is sent, and a slow run must not bring
    // this one back inside it.
    QTest::newRow("2 min ahead") << heartbeat(m_aliceDevice, secret, now() + 120);
    QTest::newRow("registration not JSON") << registrationOf("not json");
    QTest::newRow("registration a JSON array") << registrationOf("[1,2]");
    QTest::newRow("registration without id") << registrationOf(R"({"public_key":"k","user_id":null})");
    QTest::newRow("registration with numeric id") << registrationOf(R"({"device_id":)" + id + R"(,"public_key":"k"})");
    QTest::newRow("registration with a leading zero") << registration(QLatin1Char('0') + m_aliceDevice, secret);
    QTest::newRow("registration with empty id") << registration(QString(), secret);
    QTest::newRow("oversize registration")
        << registrationOf(R"({"device_id":")" + id + R"(","public_key":")" + QByteArray(2000, 'k') + "\"}");
    QTest::newRow("registration for a device nobody bound") << registration(QStringLiteral("999999"), secret);
    QTest::newRow("heartbeat for a device not registered") << heartbeat(m_bobDevice, m_bobSecret);
    QTest::newRow("heartbeat without id") << heartbeat(QString(), secret);
}

void RendezvousRelayTest::ignoresWithoutAnswer()
{
    QFETCH(QByteArray, datagram);
    auto host = registeredHost();
    QVERIFY(host);
    host->send(datagram);
    // Handled in order: the first answer is the one to this heartbeat.
    host->send(heartbeat(m_aliceDevice, m_aliceSecret));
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
    host->send(heartbeat(m_aliceDevice, m_aliceSecret));
    host->send(registration(m_aliceDevice, m_aliceSecret));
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
    host->send(heartbeat(m_aliceDevice, m_aliceSecret));
    QCOMPARE(host->next(), QByteArray("\x02"));
}

double RendezvousRelayTest::metric(const QByteArray &series, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(loopback, port ? port : m_metricsPort);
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
    ApiClient api(server.baseUrl());
    const QString token = api.registerUser(QStringLiteral("rita"));
    QByteArray secrets[3];
    QString ids[3];
    for (int i = 0; i < 3; ++i)
        ids[i] = api.bind(token, QStringLiteral("rate-%1").arg(i), &secrets[i]);
    const auto registrationOf = [&](int i) { return registration(ids[i], secrets[i]); };
    HostSocket flooder(udpPort);
    HostSocket otherPort(udpPort); // the flooder's address, another port: the same allowance
    HostSocket otherAddress(udpPort, QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(otherAddress.udp.state(), QAbstractSocket::BoundState);

    // Sent while the server is stopped, the whole burst waits for it and is read in one turn
    // at one reading of its clock: one second's allowance, however slow the machine.
    QVERIFY(server.pause());
    auto resumeAnyway = qScopeGuard([&] { server.resume(); });
    for (int i = 0; i < 10; ++i)
        flooder.send(registrationOf(0));
    otherPort.send(registrationOf(1));
    otherAddress.send(registrationOf(2));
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
        flooder.send(registrationOf(0));
        answeredAgain = QTest::qWaitFor([&] { return flooder.udp.hasPendingDatagrams(); }, 100);
    }
    QVERIFY(answeredAgain);
    QCOMPARE(flooder.next(), QByteArray("\x01"));
}

// A datagram sent again, as captured, is refused: a heartbeat from the same host, and a
// registration from elsewhere, which would otherwise move the device's relay requests there.
void RendezvousRelayTest::replayedDatagramsIgnored()
{
    HostSocket host(m_udpPort);
    const QByteArray captured = registration(m_aliceDevice, m_aliceSecret);
    host.send(captured);
    QCOMPARE(host.next(), QByteArray("\x01"));
    const QByteArray beat = heartbeat(m_aliceDevice, m_aliceSecret);
    host.send(beat);
    QCOMPARE(host.next(), QByteArray("\x02"));

    HostSocket thief(m_udpPort, QHostAddress(QStringLiteral("127.0.0.2")));
    QCOMPARE(thief.udp.state(), QAbstractSocket::BoundState);
    host.send(beat);
    thief.send(captured);
    host.send(captured);
    // Handled in order: a fresh heartbeat is answered to the host, so its registration stands.
    host.send(heartbeat(m_aliceDevice, m_aliceSecret));
    QCOMPARE(host.next(), QByteArray("\x02"));
    QVERIFY(!host.udp.hasPendingDatagrams());
    QVERIFY(!issueKey(host).isEmpty());
    QCOMPARE(thief.drain(), 0);
}

// Whoever does not hold the device's secret cannot register it: the relay key goes to the
// real host, and a device only a forger has "registered" gets no key at all.
void RendezvousRelayTest::forgerGetsNoRelayKey()
{
    HostSocket forger(m_udpPort, QHostAddress(QStringLiteral("127.0.0.3")));
    const QByteArray forgeries[] = {registration(m_bobDevice, randomSecret()), registration(m_bobDevice, {}),
                                    registration(m_bobDevice, m_aliceSecret), "\x01" + registrationBody(m_bobDevice)};
    for (const QByteArray &forged : forgeries)
        forger.send(forged);
    // Bob's device never registered: still refused once the forgeries have been read.
    auto host = registeredHost();
    QVERIFY(host);
    QCOMPARE(m_api->post(relayPath(m_bobDevice), {}, m_bob).httpStatus, 409);

    // Alice's device registered by its host, then forged from elsewhere.
    for (const QByteArray &forged : {registration(m_aliceDevice, randomSecret()), heartbeat(m_aliceDevice, {})})
        forger.send(forged);
    host->send(heartbeat(m_aliceDevice, m_aliceSecret));
    QCOMPARE(host->next(), QByteArray("\x02"));
    QVERIFY(!issueKey(*host).isEmpty());
    QCOMPARE(forger.drain(), 0);
}

// A bind replaces the secret at once, even one the service has just used.
void RendezvousRelayTest::rebindReplacesSecret()
{
    const QString uuid = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
    QByteArray first;
    const QString id = m_api->bind(m_alice, uuid, &first);
    HostSocket host(m_udpPort);
    host.send(registration(id, first));
    QCOMPARE(host.next(), QByteArray("\x01"));

    QByteArray second;
    QCOMPARE(m_api->bind(m_alice, uuid, &second), id);
    QVERIFY(second != first);
    host.send(registration(id, first));
    host.send(heartbeat(id, first));
    host.send(registration(id, second));
    QCOMPARE(host.next(), QByteArray("\x01"));
    QVERIFY(!host.udp.hasPendingDatagrams());
}

// Thousands of forged registrations, for devices that do not exist and for one that does, from
// many addresses: nothing is registered and the log sums them up instead of a line each.
void RendezvousRelayTest::forgedFloodLeavesTableUnchanged()
{
    TestServer server;
    const quint16 udpPort = TestServer::freeUdpPort();
    const quint16 metricsPort = TestServer::freeTcpPort();
    QVERIFY(udpPort && metricsPort);
    QVERIFY2(server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort),
                           QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(metricsPort),
                           QStringLiteral("--rendezvous-rate"), QStringLiteral("100000")}),
             qPrintable(server.log()));
    ApiClient api(server.baseUrl());
    QByteArray secret;
    const QString id = api.bind(api.registerUser(QStringLiteral("sara")), QStringLiteral("flood-target"), &secret);
    HostSocket host(udpPort);
    host.send(registration(id, secret));
    QCOMPARE(host.next(), QByteArray("\x01"));
    QCOMPARE(metric("tarvo_rendezvous_devices", metricsPort), 1.0);

    std::vector<std::unique_ptr<HostSocket>> forgers;
    for (int i = 0; i < 32; ++i)
        forgers.push_back(std::make_unique<HostSocket>(udpPort, QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1))));
    constexpr int floodSize = 4000;
    for (int i = 0; i < floodSize; ++i) {
        const QString target = i % 4 == 0 ? id : QString::number(100000 + i);
        forgers[size_t(i) % forgers.size()]->send(i % 2 ? registration(target, randomSecret())
                                                        : heartbeat(target, randomSecret()));
        if (i % 256 == 0)
            QCoreApplication::processEvents(); // let the sockets drain into the kernel
    }
    host.send(heartbeat(id, secret));
    QCOMPARE(host.next(), QByteArray("\x02"));
    QCOMPARE(metric("tarvo_rendezvous_devices", metricsPort), 1.0);
    QCOMPARE(metric("tarvo_rendezvous_registrations_total", metricsPort), 1.0);
    for (const auto &forger : forgers)
        QCOMPARE(forger->drain(), 0);

    QVERIFY2(server.waitForLog(QStringLiteral("with a wrong MAC"), 30000), qPrintable(server.log()));
    QVERIFY2(server.log().count(QStringLiteral("tarvo.server.rendezvous")) < 10, qPrintable(server.log()));
}

// An account holding as many keys as it may is refused with 429 while another is served.
void RendezvousRelayTest::accountPastQuotaRefused()
{
    TestServer server;
    const quint16 udpPort = TestServer::freeUdpPort();
    const quint16 relayPort = TestServer::freeTcpPort();
    QVERIFY(udpPort && relayPort);
    QVERIFY2(server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort),
                           QStringLiteral("--relay-port"), QString::number(relayPort),
                           QStringLiteral("--rendezvous-rate"), QStringLiteral("100000"),
                           QStringLiteral("--relay-max-per-account"), QStringLiteral("2")}),
             qPrintable(server.log()));
    ApiClient api(server.baseUrl());
    struct Account
    {
        QString token;
        QString device;
        std::unique_ptr<HostSocket> host;
    };
    Account accounts[2];
    for (int i = 0; i < 2; ++i) {
        QByteArray secret;
        accounts[i].token = api.registerUser(QStringLiteral("quota%1").arg(i));
        accounts[i].device = api.bind(accounts[i].token, QStringLiteral("quota-host-%1").arg(i), &secret);
        accounts[i].host = std::make_unique<HostSocket>(udpPort);
        accounts[i].host->send(registration(accounts[i].device, secret));
        QCOMPARE(accounts[i].host->next(), QByteArray("\x01"));
    }
    const auto ask = [&](const Account &account) { return api.post(relayPath(account.device), {}, account.token); };
    QVERIFY(ask(accounts[0]).ok());
    QVERIFY(ask(accounts[0]).ok());
    const ApiReply refused = ask(accounts[0]);
    QCOMPARE(refused.httpStatus, 429);
    QCOMPARE(refused.message(), QStringLiteral("同时进行的中继连接过多，请先断开其他连接"));
    QVERIFY(ask(accounts[1]).ok());
    QCOMPARE(accounts[0].host->drain(), 2); // a relay request for each key, none for the refusal
}

QTEST_GUILESS_MAIN(RendezvousRelayTest)
#include "test_rendezvous_relay.moc"
