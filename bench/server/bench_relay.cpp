// Load figures of tarvo_server's rendezvous service and relay on loopback: signed datagrams per
// second answered (registrations, then heartbeats) and relay throughput through 1 and 50 pairs,
// all as bound devices of one account whose datagrams carry their device secret's MAC.
// Usage: bench_relay [seconds per relay figure, default 5]; TARVO_BIN_DIR names the server's
// folder (default: beside this program).
#include "ApiClient.h"
#include "RendezvousHost.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

using namespace rendezvousHost;

namespace {

// The service remembers at most 256 nonces a device and 262,144 in all for 121 s, and refuses
// what comes beyond: a datagram figure is a fixed number of datagrams spread over enough
// devices, all three passes (warm-up, registrations, heartbeats) within both bounds.
constexpr int kDatagramDevices = 500;
constexpr int kDatagramsPerDevice = 120;
constexpr int kSockets = 32;
constexpr int kWindow = 8;
// The relay figures' pairs are all one account's, past its usual allowance.
constexpr int kMostPairs = 50;

struct Device
{
    QString id;
    QByteArray secret;
};

bool bindDevices(ApiClient &api, const QString &token, int count, std::vector<Device> &devices)
{
    for (int i = 0; i < count; ++i) {
        Device device;
        device.id = api.bind(token, QStringLiteral("BENCH%1-0000-0000-0000-000000000000").arg(i, 3, 10, QLatin1Char('0')),
                             &device.secret);
        if (device.id.isEmpty() || device.secret.size() != 32)
            return false;
        devices.push_back(device);
    }
    return true;
}

// A host socket standing for several devices; the service answers each accepted datagram with
// its type byte alone.
struct Host
{
    std::unique_ptr<QUdpSocket> udp;
    std::vector<const Device *> devices;
    std::deque<QByteArray> queue;
};

std::vector<Host> hostsFor(const std::vector<Device> &devices)
{
    std::vector<Host> hosts(kSockets);
    for (Host &host : hosts) {
        host.udp = std::make_unique<QUdpSocket>();
        host.udp->bind(loopback, 0);
    }
    for (size_t i = 0; i < devices.size(); ++i)
        hosts[i % kSockets].devices.push_back(&devices[i]);
    return hosts;
}

// Registers every device from its socket, one after the other on each socket, so that the
// service has read each secret from the database (200 a second at most) before a figure is
// taken, and knows the address its heartbeats come from.
bool registerAll(std::vector<Host> &hosts, quint16 port)
{
    struct Progress
    {
        size_t next = 0;
        QElapsedTimer sent;
    };
    std::vector<Progress> progress(hosts.size());
    const auto sendCurrent = [&](size_t h) {
        const Device *device = hosts[h].devices[progress[h].next];
        // A fresh nonce every time: a copy of an accepted one would be a replay.
        hosts[h].udp->writeDatagram(registration(device->id, device->secret), loopback, port);
        progress[h].sent.start();
    };
    for (size_t h = 0; h < hosts.size(); ++h) {
        QUdpSocket *udp = hosts[h].udp.get();
        QObject::connect(udp, &QUdpSocket::readyRead, udp, [&, h, udp] {
            while (udp->hasPendingDatagrams()) {
                udp->receiveDatagram();
                if (progress[h].next < hosts[h].devices.size() && ++progress[h].next < hosts[h].devices.size())
                    sendCurrent(h);
            }
        });
        sendCurrent(h);
    }
    QTimer retry;
    QObject::connect(&retry, &QTimer::timeout, [&] {
        for (size_t h = 0; h < hosts.size(); ++h)
            if (progress[h].next < hosts[h].devices.size() && progress[h].sent.elapsed() > 300)
                sendCurrent(h);
    });
    retry.start(50);
    const bool done = QTest::qWaitFor(
        [&] {
            for (size_t h = 0; h < hosts.size(); ++h)
                if (progress[h].next < hosts[h].devices.size())
                    return false;
            return true;
        },
        60000);
    for (Host &host : hosts)
        QObject::disconnect(host.udp.get(), nullptr, nullptr, nullptr);
    return done;
}

struct DatagramFigure
{
    qint64 sent = 0;
    qint64 answered = 0;
    double seconds = 0;
};

// Every socket keeps a few datagrams in flight, signed beforehand so that the bench's own MACs
// are not what is measured, until all are sent and answered (or answers stop coming).
DatagramFigure datagramsPerSecond(std::vector<Host> &hosts, quint16 port, bool heartbeats)
{
    DatagramFigure figure;
    for (Host &host : hosts) {
        host.queue.clear();
        for (int round = 0; round < kDatagramsPerDevice; ++round)
            for (const Device *device : host.devices)
                host.queue.push_back(heartbeats ? heartbeat(device->id, device->secret)
                                                : registration(device->id, device->secret));
    }
    const auto sendNext = [&](Host &host) {
        if (host.queue.empty())
            return;
        host.udp->writeDatagram(host.queue.front(), loopback, port);
        host.queue.pop_front();
        ++figure.sent;
    };
    QElapsedTimer clock;
    QElapsedTimer sinceAnswer;
    qint64 lastAnswerNs = 0;
    for (Host &host : hosts) {
        Host *answered = &host;
        QObject::connect(host.udp.get(), &QUdpSocket::readyRead, host.udp.get(), [&, answered] {
            while (answered->udp->hasPendingDatagrams()) {
                answered->udp->receiveDatagram();
                ++figure.answered;
                lastAnswerNs = clock.nsecsElapsed();
                sinceAnswer.restart();
                sendNext(*answered);
            }
        });
    }
    // Datagrams lost under load would stall a window: each socket sends one more now and then.
    QTimer refill;
    QObject::connect(&refill, &QTimer::timeout, [&] {
        for (Host &host : hosts)
            sendNext(host);
    });
    clock.start();
    sinceAnswer.start();
    for (int i = 0; i < kWindow; ++i)
        for (Host &host : hosts)
            sendNext(host);
    refill.start(100);
    if (!QTest::qWaitFor(
            [&] {
                bool drained = true;
                for (const Host &host : hosts)
                    drained = drained && host.queue.empty();
                return (drained && figure.answered == figure.sent) || sinceAnswer.elapsed() > 1000;
            },
            120000))
        std::fprintf(stderr, "bench_relay: the datagrams were still going after two minutes\n");
    for (Host &host : hosts)
        QObject::disconnect(host.udp.get(), nullptr, nullptr, nullptr);
    figure.seconds = double(lastAnswerNs) / 1e9;
    return figure;
}

void printDatagrams(const char *what, const DatagramFigure &figure)
{
    std::printf("rendezvous %-14s answered: %7.0f /s  (%lld of %lld in %.2f s)\n", what,
                figure.seconds > 0 ? double(figure.answered) / figure.seconds : 0.0,
                static_cast<long long>(figure.answered), static_cast<long long>(figure.sent), figure.seconds);
    std::fflush(stdout);
}

struct Pair
{
    std::unique_ptr<QTcpSocket> sender;
    std::unique_ptr<QTcpSocket> receiver;
};

// Bytes per second through `count` relay pairs, each sending one way as fast as it can. The
// device registers with a signed datagram; each key is asked for as its viewer does, and the
// host's side brings the key the service sent it.
double relayMegabytesPerSecond(ApiClient &api, const QString &token, const Device &device, quint16 udpPort, int count,
                               int seconds)
{
    HostSocket host(udpPort);
    host.send(registration(device.id, device.secret));
    if (host.next() != QByteArray(1, char(tarvo::RendezvousMessage::Registration))) {
        std::fprintf(stderr, "bench_relay: the registration was not answered\n");
        return 0;
    }

    std::vector<Pair> pairs;
    const QByteArray chunk(64 * 1024, 'r');
    qint64 received = 0;
    bool counting = false;
    for (int i = 0; i < count; ++i) {
        const ApiReply grant = api.post(QStringLiteral("/api/v1/devices/%1/relay").arg(device.id), {}, token);
        if (!grant.ok()) {
            std::fprintf(stderr, "bench_relay: relay key refused: %s\n", qPrintable(grant.message()));
            return 0;
        }
        const QByteArray key = grant.data().value(QStringLiteral("key")).toString().toUtf8();
        const quint16 relayPort = quint16(grant.data().value(QStringLiteral("relay_port")).toInt());
        const QByteArray request = host.next();
        if (request != char(tarvo::RendezvousMessage::RelayRequest) + key) {
            std::fprintf(stderr, "bench_relay: the host was not sent its key\n");
            return 0;
        }
        Pair pair{relayConnection(relayPort, request.mid(1)), relayConnection(relayPort, key)};
        if (!pair.sender || !pair.receiver) {
            std::fprintf(stderr, "bench_relay: no connection to the relay\n");
            return 0;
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
    // Every datagram comes from 127.0.0.1, and every relay key goes to one account: the
    // allowances per address and per account are raised so that the figures are the service's
    // work, not its limits.
    // Twice the most pairs: those of one figure are let go while the next is set up.
    const QString pairs = QString::number(2 * kMostPairs);
    if (!server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort), QStringLiteral("--relay-port"),
                       QString::number(relayPort), QStringLiteral("--rendezvous-rate"), QStringLiteral("100000000"),
                       QStringLiteral("--device-quota"), QStringLiteral("0"), QStringLiteral("--relay-keys-per-second"),
                       pairs, QStringLiteral("--relay-key-burst"), pairs, QStringLiteral("--relay-max-per-account"),
                       pairs})) {
        std::fprintf(stderr, "bench_relay: the server did not start:\n%s\n", qPrintable(server.log()));
        return 1;
    }

    ApiClient api(server.baseUrl());
    const QString token = api.registerUser(QStringLiteral("bench"));
    std::vector<Device> devices;
    if (token.isEmpty() || !bindDevices(api, token, kDatagramDevices + 1, devices)) {
        std::fprintf(stderr, "bench_relay: no account or devices\n");
        return 1;
    }
    const Device relayDevice = devices.back();
    devices.pop_back();

    std::vector<Host> hosts = hostsFor(devices);
    if (!registerAll(hosts, udpPort)) {
        std::fprintf(stderr, "bench_relay: the devices did not all register\n");
        return 1;
    }
    printDatagrams("registrations", datagramsPerSecond(hosts, udpPort, false));
    printDatagrams("heartbeats", datagramsPerSecond(hosts, udpPort, true));

    for (int count : {1, kMostPairs})
        std::printf("relay, %2d pair(s):                %.1f MB/s\n", count,
                    relayMegabytesPerSecond(api, token, relayDevice, udpPort, count, seconds));
    server.stop();
    return 0;
}
