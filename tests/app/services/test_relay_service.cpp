/*
 * Runs a RelayService against a rendezvous socket and a relay listener that the test itself owns
 * on loopback, and checks what the service sends, where it connects and what it signals. Each data
 * row gets new servers on new ports; most tests then register the service, write datagrams to its
 * UDP port and watch the server sockets. Test and service share one thread, so waits have to run
 * the event loop. That a datagram was ignored is shown by order instead of a pause: a marker
 * request is sent after it, and once the marker's key arrives, the earlier datagram has been read.
 */
#include "DeviceSecrets.h"
#include "RelayService.h"
#include "RendezvousDatagram.h"
#include "ServicesTestSupport.h"
#include "TokenProtector.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// The service's diagnostic lines, collected to make sure that no relay key ever reaches them.
QStringList g_relayLog;
// The handler in place before ours, set once in initTestCase; collectRelayLog calls it without a
// null check, so it must be set while ours is installed.
QtMessageHandler g_previousHandler = nullptr;

// Passes each message on to the earlier handler, kept or not, so collecting takes nothing away
// from the normal test output.
void collectRelayLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // qstrcmp accepts a null category, which a plain strcmp would not.
    if (qstrcmp(context.category, "tarvo.relay") == 0)
        g_relayLog << text;
    g_previousHandler(type, context, text);
}

// The failures a service reports, in order, for as long as the log lives.
struct FailureLog
{
    QList<RelayService::Failure> seen;
    // Context object of the connection below. Being declared after `seen`, it is destroyed first,
    // which cuts the connection before the list it appends to goes away.
    QObject alive;

    // The lambda keeps `this`, so a log has to stay where it was built; the QObject member already
    // rules out copying it.
    explicit FailureLog(RelayService &service)
    {
        QObject::connect(&service, &RelayService::failed, &alive,
                         [this](RelayService::Failure failure) { seen.append(failure); });
    }

    int count(RelayService::Failure failure) const { return int(seen.count(failure)); }
};

// The fields of a signed datagram (its MAC unchecked); a type of 0 when it is too short.
tarvo::rendezvous::SignedDatagram fieldsOf(const QByteArray &datagram)
{
    return tarvo::rendezvous::open(std::string_view(datagram.constData(), size_t(datagram.size())))
        .value_or(tarvo::rendezvous::SignedDatagram());
}

// Recomputes the MAC over the datagram with the given secret. Tests of a device for which no
// secret was kept pass an empty one.
bool signedWith(const QByteArray &datagram, const QByteArray &secret)
{
    return tarvo::rendezvous::verify(std::string_view(datagram.constData(), size_t(datagram.size())),
                                     std::string_view(secret.constData(), size_t(secret.size())));
}

// A heartbeat's body is the bare device id in UTF-8, without the zero padding that the
// registration's public key has. The MAC is not looked at, so tests that care call signedWith as
// well.
bool isHeartbeat(const QByteArray &datagram, const QByteArray &deviceId)
{
    const auto fields = fieldsOf(datagram);
    return fields.type == RelayService::MessageType::Heartbeat && QByteArray::fromStdString(fields.body) == deviceId;
}

// A rendezvous server of the test's own: a UDP socket on loopback and a TCP relay listener.
struct FakeServers
{
    QUdpSocket udp;
    QTcpServer relay;

    FakeServers()
    {
        // Port 0 lets the system pick a free port, so runs side by side do not collide. A
        // constructor cannot use QVERIFY usefully; init() checks afterwards that both sockets are
        // up.
        udp.bind(QHostAddress(QHostAddress::LocalHost), 0);
        relay.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    // May be called on a service that is already registered: its next heartbeats then go to this
    // server.
    void configure(RelayService &service) const
    {
        service.configureServer(QStringLiteral("127.0.0.1"), udp.localPort(), relay.serverPort());
    }

    // Takes the oldest queued datagram. After 5 s without one it returns a null datagram, which
    // has no sender and no data.
    QNetworkDatagram next()
    {
        // Waits on the event loop, so that the service keeps running meanwhile.
        if (!QTest::qWaitFor([this] { return udp.hasPendingDatagrams(); }, 5000))
            return {};
        return udp.receiveDatagram();
    }

    // Returns nullptr after 5 s without a connection. The socket is a child of `relay`, so it
    // lives until the servers are replaced and must not be deleted by the caller.
    QTcpSocket *nextPeer()
    {
        if (!QTest::qWaitFor([this] { return relay.hasPendingConnections(); }, 5000))
            return nullptr;
        return relay.nextPendingConnection();
    }
};

} // namespace

// QtTest runs the private slots: initTestCase once, a `_data` slot once before its test, and init
// before each row. What a row leaves in the members is therefore gone when the next one starts,
// while the log handler stays for the whole run.
class TestRelayService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registrationAndHeartbeats_data();
    void registrationAndHeartbeats();
    void secondPressWhileConnecting();
    void failedAttemptCanBeRetried_data();
    void failedAttemptCanBeRetried();
    void incomingMessages_data();
    void incomingMessages();
    void foreignSourceIgnored();
    void relayKeyWritten_data();
    void relayKeyWritten();
    void signedRelayRequest_data();
    void signedRelayRequest();
    void earlierRelayConnectionStaysOpen();
    void untakenRelayConnectionCloses();
    void relayConnectionErrorKeepsHeartbeats();
    void heartbeatsFollowConfiguration();
    void silentServerHearsTheRegistrationAgain_data();
    void silentServerHearsTheRegistrationAgain();
    void disposeStopsEverything();

private:
    // A registered service talking to m_servers; returns its UDP source port.
    quint16 registerService(RelayService &service);
    // Sends a relay request from the server's address; true once its key has reached the relay,
    // and with it everything the service was sent before has been read.
    bool markerReachesRelay(quint16 servicePort);
    // Takes every relay connection `service` hands over, as a sharing host would: reads what
    // comes and closes when the far end does.
    void takeRelayConnections(RelayService &service);

    // Replaced for each row, so a datagram or connection still under way from an earlier row
    // cannot turn up in the queues of the next.
    std::unique_ptr<FakeServers> m_servers;
    std::unique_ptr<ScratchHome> m_home;
};

void TestRelayService::initTestCase()
{
    // Installed once for the run. Installing it again for each row would hand back collectRelayLog
    // itself as the previous handler, and it would then call itself without end.
    g_previousHandler = qInstallMessageHandler(collectRelayLog);
    leaveDesktopSession();
}

void TestRelayService::init()
{
    // relayKeyWritten searches the log, so it must hold the lines of the current row and no
    // others.
    g_relayLog.clear();
    m_home = std::make_unique<ScratchHome>(); // no device secrets but the test's own
    m_servers = std::make_unique<FakeServers>();
    QVERIFY(m_servers->udp.state() == QAbstractSocket::BoundState);
    QVERIFY(m_servers->relay.isListening());
}

// Waits for two `changed` signals: one as the attempt starts, one as it ends. The registration is
// taken off the queue here, so the next datagram a test reads is a later one.
quint16 TestRelayService::registerService(RelayService &service)
{
    m_servers->configure(service);
    // The spy has to exist before connectToServer(), which sends the first signal before it
    // returns.
    QSignalSpy changed(&service, &RelayService::changed);
    service.connectToServer();
    // QVERIFY returns from the function without a value, which does not compile here, so a timeout
    // ends the whole run with qFatal instead.
    if (!QTest::qWaitFor([&] { return changed.count() == 2; }, 5000))
        qFatal("registration did not finish");
    const QNetworkDatagram registration = m_servers->next();
    return quint16(registration.senderPort());
}

// Works because datagrams between two loopback sockets keep their order and the service reads them
// in turn. It also takes the marker's connection off the relay's queue, so a connection still
// pending afterwards comes from something else. Had an earlier request been followed, its
// connection would come first and the comparison with the marker would fail.
bool TestRelayService::markerReachesRelay(quint16 servicePort)
{
    const QByteArray marker("marker");
    m_servers->udp.writeDatagram("\x04" + marker, QHostAddress(QHostAddress::LocalHost), servicePort);
    QTcpSocket *peer = m_servers->nextPeer();
    // The connection can be accepted before its key has arrived, hence the second wait for the
    // marker's six bytes.
    return peer && QTest::qWaitFor([&] { return peer->bytesAvailable() >= marker.size(); }, 5000)
        && peer->read(marker.size()) == marker;
}

void TestRelayService::registrationAndHeartbeats_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QByteArray>("idJson");
    // The id filled up on the left with zeros to ten characters: "abc" gets seven zeros, "77" gets
    // eight, and an id of ten or more stays as it is.
    QTest::addColumn<QString>("paddedId");
    QTest::addColumn<QByteArray>("secret"); // kept for the device before it registers; "" none
    const QByteArray secret(32, '\x5a');
    QTest::newRow("empty id") << QString() << QByteArray(R"("")") << QStringLiteral("0000000000") << QByteArray();
    QTest::newRow("short id") << QStringLiteral("abc") << QByteArray(R"("abc")") << QStringLiteral("0000000abc")
                              << secret;
    QTest::newRow("12 characters unpadded") << QStringLiteral("123456789012") << QByteArray(R"("123456789012")")
                                            << QStringLiteral("123456789012") << secret;
    // Padding counts characters, not UTF-8 bytes: a, the quote and é are three, so seven zeros go
    // in front although é takes two bytes. In the JSON the quote is escaped and é stays as raw
    // UTF-8.
    QTest::newRow("quote and non-ASCII") << QStringLiteral("a\"é") << QByteArray("\"a\\\"\xc3\xa9\"")
                                         << QStringLiteral("0000000a\"é") << secret;
    QTest::newRow("no secret kept") << QStringLiteral("77") << QByteArray(R"("77")") << QStringLiteral("0000000077")
                                    << QByteArray();
}

// Follows one registration and the two heartbeats after it, comparing the registration's body byte
// for byte, so a change in field order or spacing fails too.
void TestRelayService::registrationAndHeartbeats()
{
    QFETCH(QString, deviceId);
    QFETCH(QByteArray, idJson);
    QFETCH(QString, paddedId);
    QFETCH(QByteArray, secret);
    // The secrets have to be stored before the service registers, since the registration itself
    // must already be signed with the right one. waitFor runs the coroutine to its end before
    // going on.
    if (!secret.isEmpty()) {
        const auto protector = TokenProtector::create();
        QVERIFY(QCoro::waitFor(deviceSecrets::save(*protector, deviceId, secret)).ok());
        // Another device's secret beside it must not be the one used.
        QVERIFY(QCoro::waitFor(deviceSecrets::save(*protector, deviceId + "x", QByteArray(32, '\x01'))).ok());
    }

    RelayService service;
    // The defaults of a new service, read before configure() replaces them.
    QCOMPARE(service.serverHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(service.serverPort(), 21115);
    QCOMPARE(service.relayPort(), 21116);
    service.setDeviceId(deviceId);
    service.setHeartbeatInterval(20ms);
    m_servers->configure(service);

    QList<std::pair<bool, bool>> seen; // (isConnecting, isRegistered) at each notification
    connect(&service, &RelayService::changed, this, [&] {
        seen.append({service.isConnecting(), service.isRegistered()});
    });
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    service.connectToServer();
    // The first notification has arrived by the time connectToServer() returns; no event loop has
    // run in between.
    QCOMPARE(seen.size(), 1);
    // The test's server has sent no reply, so becoming registered does not wait for one.
    QTRY_COMPARE(seen.size(), 2);
    // The added 999 makes the division by 1000 below round up: an end of 5200 ms becomes 6199 and
    // gives 6 s, so a timestamp of 5 or 6 passes.
    const qint64 end = QDateTime::currentMSecsSinceEpoch() + 999;
    QCOMPARE(seen.at(0), std::make_pair(true, false));
    QCOMPARE(seen.at(1), std::make_pair(false, true));

    const QNetworkDatagram registration = m_servers->next();
    QVERIFY(signedWith(registration.data(), secret));
    const auto fields = fieldsOf(registration.data());
    QCOMPARE(fields.type, RelayService::MessageType::Registration);
    // The datagram's own timestamp is in seconds, while the one inside the public key, checked
    // below, is in milliseconds.
    QVERIFY(qint64(fields.timestamp) >= start / 1000 && qint64(fields.timestamp) <= end / 1000);
    const QByteArray bytes = QByteArray::fromStdString(fields.body);
    static const QRegularExpression keyTime(QStringLiteral("tarvo-pubkey-(\\d+)-"));
    const QRegularExpressionMatch match = keyTime.match(QString::fromUtf8(bytes));
    QVERIFY(match.hasMatch());
    const qint64 stamp = match.captured(1).toLongLong();
    QVERIFY(stamp >= start && stamp <= end);
    // For id "abc" and stamp 1000 this gives
    // {"device_id":"abc","public_key":"tarvo-pubkey-1000-0000000abc","user_id":null}. The stamp is
    // the one just captured, as the test cannot know it beforehand. The replace works on a copy,
    // so paddedId keeps its plain quote.
    const QByteArray expected = "{\"device_id\":" + idJson + ",\"public_key\":\"tarvo-pubkey-"
        + QByteArray::number(stamp) + '-' + QString(paddedId).replace('"', "\\\"").toUtf8() + "\",\"user_id\":null}";
    QCOMPARE(bytes, expected);

    // Starts with the registration's nonce; with those of two heartbeats the set reaches three,
    // and a repeated nonce would leave it smaller.
    QSet<QByteArray> nonces{QByteArray(reinterpret_cast<const char *>(fields.nonce.data()), 16)};
    for (int i = 0; i < 2; ++i) {
        const QNetworkDatagram heartbeat = m_servers->next();
        QVERIFY(isHeartbeat(heartbeat.data(), deviceId.toUtf8()));
        QVERIFY(signedWith(heartbeat.data(), secret));
        QCOMPARE(heartbeat.senderPort(), registration.senderPort());
        nonces.insert(QByteArray(reinterpret_cast<const char *>(fieldsOf(heartbeat.data()).nonce.data()), 16));
    }
    QCOMPARE(nonces.size(), 3); // a fresh nonce each time
    // Sending heartbeats changes no state, so nobody is notified.
    QCOMPARE(seen.size(), 2);
}

// Both calls run without the event loop in between, so the second one meets an attempt that is
// still under way. It must neither notify again nor send a second registration.
void TestRelayService::secondPressWhileConnecting()
{
    RelayService service;
    // No device id is set, so the heartbeat expected below has an empty body.
    service.setHeartbeatInterval(20ms);
    m_servers->configure(service);
    QSignalSpy changed(&service, &RelayService::changed);
    service.connectToServer();
    service.connectToServer();
    QCOMPARE(changed.count(), 1);
    QVERIFY(service.isConnecting());
    QTRY_COMPARE(changed.count(), 2);

    // The first byte of a datagram is its type; 1 is the registration.
    QCOMPARE(m_servers->next().data().at(0), '\x01');
    // Heartbeats follow the one registration; a second one would have come first.
    QVERIFY(isHeartbeat(m_servers->next().data(), {}));

    service.connectToServer(); // registered: nothing happens, nobody is told
    QCOMPARE(changed.count(), 2);
    QVERIFY(service.isRegistered());
}

void TestRelayService::failedAttemptCanBeRetried_data()
{
    QTest::addColumn<QString>("host");
    // The real port cannot stand in the table: QtTest calls this slot before init() has made the
    // servers for the row.
    QTest::addColumn<int>("port"); // -1: the test's rendezvous port
    QTest::newRow("host name") << QStringLiteral("localhost") << -1;
    QTest::newRow("empty host") << QString() << -1;
    QTest::newRow("port 0") << QStringLiteral("127.0.0.1") << 0;
    // Cut to 16 bits, 70000 would become port 4464, which is valid; the row shows that the number
    // is refused and not truncated.
    QTest::newRow("port above 65535") << QStringLiteral("127.0.0.1") << 70000;
}

// A failed attempt sends two `changed` signals just as a successful one does, so the flags and the
// failure log tell them apart. The retry brings the count to four and must add no failure.
void TestRelayService::failedAttemptCanBeRetried()
{
    QFETCH(QString, host);
    QFETCH(int, port);

    RelayService service;
    service.configureServer(host, port < 0 ? m_servers->udp.localPort() : port, m_servers->relay.serverPort());
    QSignalSpy changed(&service, &RelayService::changed);
    const FailureLog failures(service);
    service.connectToServer();
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(!service.isRegistered());
    QVERIFY(!service.isConnecting());
    QCOMPARE(failures.seen, QList{RelayService::Failure::Registration});
    // The configured rendezvous port is the test's own in the first two rows, so a datagram sent
    // in spite of the failure would show up here.
    QVERIFY(!m_servers->udp.hasPendingDatagrams());

    m_servers->configure(service);
    service.connectToServer();
    QTRY_COMPARE(changed.count(), 4);
    QVERIFY(service.isRegistered());
    QCOMPARE(m_servers->next().data().at(0), '\x01');
    QCOMPARE(failures.seen.size(), 1);
}

void TestRelayService::incomingMessages_data()
{
    // Every message but a relay request is only noted in the diagnostics: read, it must leave
    // the service as it was, send nothing back and open no relay connection.
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("registration confirmed") << QByteArray("\x01whatever");
    QTest::newRow("heartbeat acknowledged") << QByteArray("\x02");
    QTest::newRow("allocation, no payload") << QByteArray("\x05");
    // The byte 0xe9 at the end is not valid UTF-8 by itself, but is a whole character when each
    // byte is taken as one.
    QTest::newRow("allocation, byte per character") << QByteArray("\x05id-\xe9");
    QTest::newRow("connect request, four fields") << QByteArray("\x03peer:10.0.0.5:4000:extra");
    QTest::newRow("connect request, port not a number") << QByteArray("\x03peer:10.0.0.5:x1");
    QTest::newRow("connect request, lone type byte") << QByteArray("\x03");
    QTest::newRow("connect request, two fields") << QByteArray("\x03peer:10.0.0.5");
    // UDP allows a datagram without data. It still has to be read off the socket, or the marker
    // behind it would not be reached.
    QTest::newRow("empty datagram") << QByteArray();
    // The length is given because the constructor would otherwise stop at the leading zero byte
    // and yield an empty datagram.
    QTest::newRow("type 0") << QByteArray("\x00x", 2);
    QTest::newRow("type 6") << QByteArray("\x06x");
    QTest::newRow("type 255") << QByteArray("\xff");
}

void TestRelayService::incomingMessages()
{
    QFETCH(QByteArray, datagram);

    // The heartbeat interval is left alone here: at 20 ms, heartbeats would fill the UDP queue
    // that has to be empty at the end.
    RelayService service;
    const quint16 servicePort = registerService(service);
    // Made after the registration, so its two signals are not counted.
    QSignalSpy changed(&service, &RelayService::changed);
    const FailureLog failures(service);
    m_servers->udp.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), servicePort);
    QVERIFY(markerReachesRelay(servicePort));
    QVERIFY(!m_servers->relay.hasPendingConnections());
    QVERIFY(!m_servers->udp.hasPendingDatagrams());
    QCOMPARE(changed.count(), 0);
    QVERIFY(failures.seen.isEmpty());
    QVERIFY(service.isRegistered());
}

void TestRelayService::foreignSourceIgnored()
{
    RelayService service;
    const quint16 servicePort = registerService(service);

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    for (const QByteArray &datagram : {QByteArray("\x05stranger"), QByteArray("\x04key"), QByteArray("\x01")})
        stranger.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), servicePort);
    // The stranger's datagrams were queued first: had its relay request been taken, the relay
    // would have had that connection before the one for the server's request.
    QVERIFY(markerReachesRelay(servicePort));
    // The marker's own connection has been taken already; one left here would belong to the
    // stranger.
    QVERIFY(!m_servers->relay.hasPendingConnections());
    QVERIFY(service.isRegistered());
}

void TestRelayService::takeRelayConnections(RelayService &service)
{
    connect(&service, &RelayService::relayConnected, this, [this](QSslSocket *socket) {
        // The receiver becomes the owner, so the socket no longer depends on the service's
        // lifetime. It is deleted once it disconnects, or with the test object at the latest.
        socket->setParent(this);
        connect(socket, &QIODevice::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    });
}

void TestRelayService::relayKeyWritten_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Payload bytes are taken as one character each and written as UTF-8: e9 becomes c3 a9 and 80
    // becomes c2 80, so the three bytes of the second row leave as five.
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("ASCII key") << QByteArray("k3y-ABC") << QByteArray("k3y-ABC");
    QTest::newRow("bytes 0x80 and up become two bytes") << QByteArray("a\xe9\x80") << QByteArray("a\xc3\xa9\xc2\x80");
    QTest::newRow("empty key writes nothing") << QByteArray() << QByteArray();
}

void TestRelayService::relayKeyWritten()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, written);

    auto service = std::make_unique<RelayService>();
    takeRelayConnections(*service);
    const quint16 servicePort = registerService(*service);
    m_servers->udp.writeDatagram("\x04" + payload, QHostAddress(QHostAddress::LocalHost), servicePort);
    QTcpSocket *peer = m_servers->nextPeer();
    QVERIFY(peer);
    // Waits without reading, so the bytes stay buffered for the comparison after the close. For
    // the empty key this passes at once, and it is that later comparison which would catch stray
    // bytes.
    QTRY_COMPARE(peer->bytesAvailable(), qint64(written.size()));
    peer->write("anything the relay says is read and dropped");
    QVERIFY(peer->waitForBytesWritten(5000));

    // The relay ends its side; the service then closes, after sending whatever else it had.
    QSignalSpy closed(peer, &QTcpSocket::disconnected);
    // Closes the sending direction alone, for which QTcpSocket has no call. The peer can still
    // receive, so whatever the service writes before it closes is seen.
    QCOMPARE(::shutdown(int(peer->socketDescriptor()), SHUT_WR), 0);
    QVERIFY(closed.wait(5000));
    QCOMPARE(peer->readAll(), written);
    QVERIFY(service->isRegistered());
    QVERIFY(!m_servers->relay.hasPendingConnections()); // one request, one connection

    // An empty payload is left out because every string contains the empty string. Other payloads
    // are searched for as one character per byte, the form in which the service takes them.
    for (const QString &line : std::as_const(g_relayLog))
        QVERIFY2(payload.isEmpty() || !line.contains(QString::fromLatin1(payload)), qPrintable(line));
}

// A request that names its relay is followed only when it is signed with the device's secret
// and fresh; any other is dropped, and the host connects nowhere.
void TestRelayService::signedRelayRequest_data()
{
    // The secret the request is signed with; the device itself keeps the one made of 0x5a bytes in
    // each row.
    QTest::addColumn<QByteArray>("signer");
    QTest::addColumn<qint64>("age"); // seconds the request's timestamp lies in the past
    QTest::addColumn<bool>("namesRelay");
    QTest::addColumn<bool>("followed");
    const QByteArray secret(32, '\x5a');
    QTest::newRow("signed and fresh") << secret << qint64(0) << true << true;
    // Together with the 61 s row this puts the age limit between the two, with some seconds to
    // spare for the time until the service reads the request.
    QTest::newRow("55 s old") << secret << qint64(55) << true << true;
    QTest::newRow("another secret") << QByteArray(32, '\x01') << qint64(0) << true << false;
    QTest::newRow("no secret") << QByteArray() << qint64(0) << true << false;
    QTest::newRow("61 s old") << secret << qint64(61) << true << false;
    QTest::newRow("61 s ahead") << secret << qint64(-61) << true << false;
    // A good signature is not enough: without a named relay the request is dropped, and the
    // service does not fall back on the configured one.
    QTest::newRow("no relay named") << secret << qint64(0) << false << false;
}

// Two listeners tell the outcomes apart: the one named in the request and the one the service is
// configured with. A followed request must reach the first and leave the second alone.
void TestRelayService::signedRelayRequest()
{
    QFETCH(QByteArray, signer);
    QFETCH(qint64, age);
    QFETCH(bool, namesRelay);
    QFETCH(bool, followed);
    const QString deviceId = QStringLiteral("42");
    const auto protector = TokenProtector::create();
    QVERIFY(QCoro::waitFor(deviceSecrets::save(*protector, deviceId, QByteArray(32, '\x5a'))).ok());
    QTcpServer named; // the relay the request names, not the one the service is configured with
    QVERIFY(named.listen(QHostAddress(QHostAddress::LocalHost), 0));

    RelayService service;
    service.setDeviceId(deviceId);
    takeRelayConnections(service);
    const quint16 servicePort = registerService(service);
    QJsonObject body{{QStringLiteral("key"), QStringLiteral("k3y-ABC")}};
    if (namesRelay) {
        body.insert(QStringLiteral("relay_host"), QStringLiteral("127.0.0.1"));
        body.insert(QStringLiteral("relay_port"), int(named.serverPort()));
    }
    tarvo::rendezvous::SignedDatagram fields;
    fields.type = RelayService::MessageType::SignedRelayRequest;
    // A negative age puts the timestamp in the future: -61 gives now + 61 s.
    fields.timestamp = quint64(QDateTime::currentSecsSinceEpoch() - age);
    fields.nonce = tarvo::rendezvous::randomNonce();
    fields.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    const QByteArray datagram = QByteArray::fromStdString(
        tarvo::rendezvous::seal(fields, std::string_view(signer.constData(), size_t(signer.size()))));
    m_servers->udp.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), servicePort);

    if (followed) {
        // nextPeer() watches the configured relay, so the named one needs a wait of its own.
        QVERIFY(QTest::qWaitFor([&] { return named.hasPendingConnections(); }, 5000));
        QTcpSocket *peer = named.nextPendingConnection();
        QTRY_COMPARE(peer->bytesAvailable(), qint64(7));
        QCOMPARE(peer->read(7), QByteArray("k3y-ABC"));
        QVERIFY(!m_servers->relay.hasPendingConnections());
    } else {
        // Queued before the marker: had it been followed, its connection would be open by now.
        QVERIFY(markerReachesRelay(servicePort));
        QVERIFY(!named.hasPendingConnections());
        QVERIFY(!m_servers->relay.hasPendingConnections());
    }
    QVERIFY(service.isRegistered());
}

// A second relay request must open a connection beside the first and not replace it.
void TestRelayService::earlierRelayConnectionStaysOpen()
{
    RelayService service;
    takeRelayConnections(service);
    const quint16 servicePort = registerService(service);
    QList<QTcpSocket *> peers;
    for (const QByteArray &key : {QByteArray("first"), QByteArray("second")}) {
        m_servers->udp.writeDatagram("\x04" + key, QHostAddress(QHostAddress::LocalHost), servicePort);
        peers << m_servers->nextPeer();
        QVERIFY(peers.last());
        QTRY_COMPARE(peers.last()->bytesAvailable(), qint64(key.size()));
        QCOMPARE(peers.last()->readAll(), key);
    }
    QCOMPARE(peers.first()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(peers.first()->write("still there"), qint64(11));
    QVERIFY(peers.first()->waitForBytesWritten(5000));
    QCOMPARE(peers.first()->state(), QAbstractSocket::ConnectedState);
}

// With no one sharing to take it, the key still reaches the relay, which can free its slot,
// and the connection is closed.
void TestRelayService::untakenRelayConnectionCloses()
{
    // Nothing is connected to relayConnected here, unlike in the tests that call
    // takeRelayConnections().
    RelayService service;
    const quint16 servicePort = registerService(service);
    m_servers->udp.writeDatagram("\x04key", QHostAddress(QHostAddress::LocalHost), servicePort);
    QTcpSocket *peer = m_servers->nextPeer();
    QVERIFY(peer);
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    // A QTcpSocket keeps what it has received after the connection ends, so the key can still be
    // read here.
    QCOMPARE(peer->readAll(), QByteArray("key"));
    QVERIFY(service.isRegistered());
}

// Failing to reach the relay is reported once, as a relay failure, and leaves the registration and
// the heartbeats alone.
void TestRelayService::relayConnectionErrorKeepsHeartbeats()
{
    RelayService service;
    service.setHeartbeatInterval(20ms);
    const quint16 servicePort = registerService(service);
    // Read before close(), after which the listener reports port 0. With nobody listening there, a
    // connection to it is refused.
    const quint16 closedPort = m_servers->relay.serverPort();
    m_servers->relay.close();
    service.configureServer(service.serverHost(), service.serverPort(), closedPort);

    QSignalSpy failed(&service, &RelayService::failed);
    m_servers->udp.writeDatagram("\x04key", QHostAddress(QHostAddress::LocalHost), servicePort);
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().value<RelayService::Failure>(), RelayService::Failure::RelayConnection);
    QVERIFY(service.isRegistered());
    // Drops the heartbeats queued before the failure, so the one read next was sent after it.
    while (m_servers->udp.hasPendingDatagrams())
        m_servers->udp.receiveDatagram();
    QVERIFY(isHeartbeat(m_servers->next().data(), {}));
}

// The target is looked up for each heartbeat: a new configuration takes effect without registering
// again, first with a host that cannot be used and then with one that can.
void TestRelayService::heartbeatsFollowConfiguration()
{
    RelayService service;
    service.setDeviceId(QStringLiteral("dev"));
    service.setHeartbeatInterval(20ms);
    const quint16 servicePort = registerService(service);

    const FailureLog failures(service);
    service.configureServer(QStringLiteral("localhost"), m_servers->udp.localPort(), m_servers->relay.serverPort());
    // Removes heartbeats sent under the earlier configuration. The event loop has not run since
    // the change, so none sent after it can be among them.
    while (m_servers->udp.hasPendingDatagrams())
        m_servers->udp.receiveDatagram();
    // Names are not resolved for UDP: each heartbeat fails and none leaves.
    QTRY_VERIFY(failures.count(RelayService::Failure::Heartbeat) >= 2);
    QCOMPARE(failures.count(RelayService::Failure::Heartbeat), failures.seen.size());
    QVERIFY(!m_servers->udp.hasPendingDatagrams());
    // Failed heartbeats do not end the registration.
    QVERIFY(service.isRegistered());

    // Another server: heartbeats go there from the same socket, without a new registration.
    FakeServers other;
    QSignalSpy changed(&service, &RelayService::changed);
    other.configure(service);
    // The service still counts as registered, so this call does nothing, even though the server is
    // a new one. Had it registered, that datagram would have come before the heartbeat read next.
    service.connectToServer();
    const QNetworkDatagram heartbeat = other.next();
    QVERIFY(isHeartbeat(heartbeat.data(), "dev"));
    QCOMPARE(heartbeat.senderPort(), int(servicePort));
    QCOMPARE(changed.count(), 0);
}

void TestRelayService::silentServerHearsTheRegistrationAgain_data()
{
    QTest::addColumn<bool>("answers");

    QTest::newRow("a server that answers hears heartbeats only") << true;
    QTest::newRow("a silent server hears the registration again") << false;
}

// At 20 ms per heartbeat, about 25 fit into one silence limit. Answers to them keep the silence
// far below 500 ms, while a silent server lets the limit run out within the 1500 ms watched.
void TestRelayService::silentServerHearsTheRegistrationAgain()
{
    QFETCH(bool, answers);
    RelayService service;
    service.setDeviceId(QStringLiteral("dev"));
    service.setHeartbeatInterval(20ms);
    service.setSilenceLimit(500ms);
    const quint16 servicePort = registerService(service);
    // Answers the registration that registerService() has already taken from the queue; the loop
    // below answers the later datagrams.
    if (answers)
        m_servers->udp.writeDatagram("\x01", QHostAddress(QHostAddress::LocalHost), servicePort);

    // Three silence limits' worth of datagrams, each answered as the server does when it should.
    int registrations = 0;
    int heartbeats = 0;
    QElapsedTimer watched;
    watched.start();
    while (!watched.hasExpired(1500)) {
        const QNetworkDatagram datagram = m_servers->next();
        // A null datagram would mean that nothing at all came for 5 s.
        QVERIFY(!datagram.isNull());
        QCOMPARE(datagram.senderPort(), int(servicePort)); // the socket the NAT knows
        const auto type = fieldsOf(datagram.data()).type;
        registrations += type == RelayService::MessageType::Registration;
        heartbeats += isHeartbeat(datagram.data(), "dev");
        // The answer is a single byte that repeats the type received.
        if (answers)
            m_servers->udp.writeDatagram(QByteArray(1, char(type)), datagram.senderAddress(), servicePort);
    }
    // Holds both ways: a silent server must have heard at least one more registration, and one
    // that answers none.
    QCOMPARE(registrations > 0, !answers);
    QVERIFY(heartbeats > 0);
    QVERIFY(service.isRegistered());
}

void TestRelayService::disposeStopsEverything()
{
    auto service = std::make_unique<RelayService>();
    service->setHeartbeatInterval(20ms);
    const quint16 servicePort = registerService(*service);
    m_servers->udp.writeDatagram("\x04key", QHostAddress(QHostAddress::LocalHost), servicePort);
    QTcpSocket *peer = m_servers->nextPeer();
    QVERIFY(peer);
    // Made before dispose(), so that a close happening during that call is not missed.
    QSignalSpy closed(peer, &QTcpSocket::disconnected);

    QSignalSpy changed(service.get(), &RelayService::changed);
    service->dispose();
    QVERIFY(closed.wait(5000));
    // The rendezvous socket is gone, so no heartbeat can leave it: its port is free again.
    QUdpSocket reuse;
    QVERIFY(reuse.bind(QHostAddress(QHostAddress::AnyIPv4), servicePort));

    RelayService fresh;
    QSignalSpy freshChanged(&fresh, &RelayService::changed);
    // Disposed before it ever connected: a later connectToServer() must then be ignored.
    fresh.dispose();
    fresh.connectToServer();
    // Needs no wait, because an attempt that starts sends its first signal within the call. The
    // line after it shows that dispose() itself notifies nobody, even on a registered service.
    QCOMPARE(freshChanged.count(), 0);
    QCOMPARE(changed.count(), 0);
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestRelayService)
#include "test_relay_service.moc"
