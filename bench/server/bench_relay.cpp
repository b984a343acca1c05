// Load figures of tarvo_server's rendezvous service and relay on loopback: datagrams per second
// answered (registrations, then heartbeats) and relay throughput through 1 and 50 pairs.
// Usage: bench_relay [seconds per figure, default 5]; TARVO_BIN_DIR names the server's folder
// (default: beside this program).
#include "ApiClient.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QHostAddress loopback(QHostAddress::LocalHost);

// Many host sockets, each keeping a few datagrams in flight; answers are counted.
qint64 datagramsPerSecond(quint16 port, bool heartbeats, int seconds)
{
    constexpr int sockets = 32;
    constexpr int window = 8;
    std::vector<std::unique_ptr<QUdpSocket>> hosts;
    qint64 answered = 0;
    bool counting = false;
    for (int i = 0; i < sockets; ++i) {
        auto udp = std::make_unique<QUdpSocket>();
        udp->bind(loopback, 0);
        const QByteArray id = QByteArray::number(100000 + i);
        const QByteArray registration = "\x01{\"device_id\":\"" + id + "\",\"public_key\":\"tarvo-pubkey-1-00000" + id
            + "\",\"user_id\":null}";
        const QByteArray datagram = heartbeats ? "\x02" + id : registration;
        udp->writeDatagram(registration, loopback, port); // heartbeats need a registration
        QUdpSocket *raw = udp.get();
        QObject::connect(raw, &QUdpSocket::readyRead, raw, [raw, datagram, port, &answered, &counting] {
            while (raw->hasPendingDatagrams()) {
                raw->receiveDatagram();
                if (counting)
                    ++answered;
                raw->writeDatagram(datagram, loopback, port);
            }
        });
        hosts.push_back(std::move(udp));
    }
    QTest::qWait(200);
    // Top the windows up now and then: datagrams lost under load would otherwise stall them.
    QTimer refill;
    const auto topUp = [&] {
        for (int i = 0; i < sockets; ++i) {
            const QByteArray id = QByteArray::number(100000 + i);
            hosts[size_t(i)]->writeDatagram(
                heartbeats ? "\x02" + id : "\x01{\"device_id\":\"" + id + "\",\"public_key\":\"k\",\"user_id\":null}",
                loopback, port);
        }
    };
    QObject::connect(&refill, &QTimer::timeout, topUp);
    for (int i = 0; i < window; ++i)
        topUp();
    refill.start(100);
    QTest::qWait(500);
    counting = true;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    counting = false;
    return answered * 1000 / qMax<qint64>(1, clock.elapsed());
}

struct Pair
{
    std::unique_ptr<QTcpSocket> sender;
    std::unique_ptr<QTcpSocket> receiver;
};

// Bytes per second through `count` relay pairs, each sending one way as fast as it can.
double relayMegabytesPerSecond(ApiClient &api, const QString &token, const QString &deviceId, quint16 udpPort,
                               int count, int seconds)
{
    QUdpSocket host;
    host.bind(loopback, 0);
    host.writeDatagram("\x01{\"device_id\":\"" + deviceId.toUtf8() + "\",\"public_key\":\"k\",\"user_id\":null}",
                       loopback, udpPort);
    if (!QTest::qWaitFor([&] { return host.hasPendingDatagrams(); }, 5000))
        return 0;
    host.receiveDatagram();

    std::vector<Pair> pairs;
    const QByteArray chunk(64 * 1024, 'r');
    qint64 received = 0;
    bool counting = false;
    for (int i = 0; i < count; ++i) {
        const ApiReply grant = api.post(QStringLiteral("/api/v1/devices/%1/relay").arg(deviceId), {}, token);
        if (!grant.ok()) {
            std::fprintf(stderr, "relay key refused: %s\n", qPrintable(grant.message()));
            return 0;
        }
        const QByteArray key = grant.data().value(QStringLiteral("key")).toString().toUtf8();
        const quint16 relayPort = quint16(grant.data().value(QStringLiteral("relay_port")).toInt());
        if (!QTest::qWaitFor([&] { return host.hasPendingDatagrams(); }, 5000))
            return 0;
        host.receiveDatagram();
        Pair pair{std::make_unique<QTcpSocket>(), std::make_unique<QTcpSocket>()};
        for (QTcpSocket *socket : {pair.sender.get(), pair.receiver.get()}) {
            socket->connectToHost(loopback, relayPort);
            socket->waitForConnected(5000);
            socket->write(key);
        }
        QTcpSocket *sender = pair.sender.get();
        QTcpSocket *receiver = pair.receiver.get();
        const auto pump = [sender, &chunk] {
            while (sender->bytesToWrite() < 1024 * 1024)
                sender->write(chunk);
        };
        QObject::connect(sender, &QTcpSocket::bytesWritten, sender, pump);
        QObject::connect(receiver, &QTcpSocket::readyRead, receiver, [receiver, &received, &counting] {
            const qint64 n = receiver->skip(receiver->bytesAvailable());
            if (counting)
                received += n;
        });
        pump();
        pairs.push_back(std::move(pair));
    }
    QTest::qWait(1000);
    counting = true;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(seconds * 1000);
    counting = false;
    const double elapsed = double(clock.elapsed()) / 1000.0;
    for (Pair &pair : pairs) {
        pair.sender->abort();
        pair.receiver->abort();
    }
    return double(received) / elapsed / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    if (qEnvironmentVariableIsEmpty("TARVO_BIN_DIR"))
        qputenv("TARVO_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

    TestServer server;
    const quint16 udpPort = TestServer::freeUdpPort();
    const quint16 relayPort = TestServer::freeTcpPort();
    if (!server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort), QStringLiteral("--relay-port"),
                       QString::number(relayPort), QStringLiteral("--rendezvous-rate"), QStringLiteral("100000000"),
                       QStringLiteral("--device-quota"), QStringLiteral("0")})) {
        std::fprintf(stderr, "bench_relay: the server did not start:\n%s\n", qPrintable(server.log()));
        return 1;
    }
    std::printf("rendezvous registrations answered: %lld /s\n", datagramsPerSecond(udpPort, false, seconds));
    std::printf("rendezvous heartbeats answered:    %lld /s\n", datagramsPerSecond(udpPort, true, seconds));

    ApiClient api(server.baseUrl());
    const QString token = api.registerUser(QStringLiteral("bench"));
    const QString deviceId = api.bind(token, QStringLiteral("BENCH000-0000-0000-0000-000000000001"));
    if (deviceId.isEmpty()) {
        std::fprintf(stderr, "bench_relay: no account or device\n");
        return 1;
    }
    for (int count : {1, 50})
        std::printf("relay, %2d pair(s):                %.1f MB/s\n", count,
                    relayMegabytesPerSecond(api, token, deviceId, udpPort, count, seconds));
    server.stop();
    return 0;
}
