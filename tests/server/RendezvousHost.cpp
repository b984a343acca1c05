/*
 * Plays the host's part towards the rendezvous and relay ports. registration and heartbeat choose
 * a body and pass it to signedDatagram, which seals it with the device secret, and HostSocket
 * carries the result over UDP. relayConnection opens the TCP side, whose outcome receives and
 * closes check. The waits for incoming data or a close use QTest::qWaitFor, which keeps the event
 * loop running meanwhile.
 */
#include "RendezvousHost.h"

#include "RendezvousDatagram.h"

#include <QTest>

namespace rendezvousHost {

QByteArray signedDatagram(tarvo::RendezvousMessage type, const QByteArray &body, const QByteArray &secret,
                          qint64 timestamp)
{
    tarvo::rendezvous::SignedDatagram fields;
    fields.type = type;
    fields.timestamp = quint64(timestamp);
    // A new nonce per call makes two datagrams with the same body and timestamp differ.
    fields.nonce = tarvo::rendezvous::randomNonce();
    fields.body = body.toStdString();
    return QByteArray::fromStdString(
        tarvo::rendezvous::seal(fields, std::string_view(secret.constData(), size_t(secret.size()))));
}

QByteArray registrationBody(const QString &deviceId)
{
    // The id is pasted into the JSON unescaped, so it must contain no quotes or backslashes.
    return "{\"device_id\":\"" + deviceId.toUtf8()
        + "\",\"public_key\":\"tarvo-pubkey-1700000000000-0000000042\",\"user_id\":null}";
}

QByteArray registration(const QString &deviceId, const QByteArray &secret, qint64 timestamp)
{
    return signedDatagram(tarvo::RendezvousMessage::Registration, registrationBody(deviceId), secret, timestamp);
}

QByteArray heartbeat(const QString &deviceId, const QByteArray &secret, qint64 timestamp)
{
    // The body is the bare device id, not JSON as in a registration.
    return signedDatagram(tarvo::RendezvousMessage::Heartbeat, deviceId.toUtf8(), secret, timestamp);
}

QByteArray randomSecret()
{
    const auto nonce = tarvo::rendezvous::randomNonce();
    const QByteArray half(reinterpret_cast<const char *>(nonce.data()), qsizetype(nonce.size()));
    // One nonce repeated, giving a secret twice the nonce's length.
    return half + half;
}

HostSocket::HostSocket(quint16 port, const QHostAddress &from)
    : serverPort(port)
{
    udp.bind(from, 0);
}

void HostSocket::send(const QByteArray &datagram)
{
    udp.writeDatagram(datagram, loopback, serverPort);
}

QByteArray HostSocket::next()
{
    // A timeout and a datagram without payload look the same here; nextDatagram tells them apart
    // through isValid().
    return nextDatagram().data();
}

QNetworkDatagram HostSocket::nextDatagram()
{
    if (!QTest::qWaitFor([this] { return udp.hasPendingDatagrams(); }, 5000))
        return {};
    return udp.receiveDatagram();
}

int HostSocket::drain()
{
    int count = 0;
    // Counts only what has already arrived and does not wait for more.
    for (; udp.hasPendingDatagrams(); ++count)
        udp.receiveDatagram();
    return count;
}

std::unique_ptr<QTcpSocket> relayConnection(quint16 port, const QByteArray &firstBytes)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(loopback, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    // This only queues the bytes; they go out once the event loop runs, as it does in receives and
    // closes.
    socket->write(firstBytes);
    return socket;
}

bool receives(QTcpSocket *socket, const QByteArray &expected)
{
    if (!QTest::qWaitFor([&] { return socket->bytesAvailable() >= expected.size(); }, 5000))
        return false;
    // Takes just the expected number of bytes, so anything after them is left for the next call.
    return socket->read(expected.size()) == expected;
}

bool closes(QTcpSocket *socket, int withinMs)
{
    return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, withinMs);
}

} // namespace rendezvousHost
