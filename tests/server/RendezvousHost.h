#pragma once

#include "RendezvousMessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>

// What a host does on the rendezvous service's side of the wire, for the tests of the real
// tarvo_server on loopback: datagrams signed as docs/rendezvous-protocol.md says, a host's UDP
// socket, and connections to the relay.
namespace rendezvousHost {

inline const QHostAddress loopback{QHostAddress::LocalHost};

inline qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A datagram as a host signs it, with a fresh nonce.
QByteArray signedDatagram(tarvo::RendezvousMessage type, const QByteArray &body, const QByteArray &secret,
                          qint64 timestamp = now());
QByteArray registrationBody(const QString &deviceId);
QByteArray registration(const QString &deviceId, const QByteArray &secret, qint64 timestamp = now());
QByteArray heartbeat(const QString &deviceId, const QByteArray &secret, qint64 timestamp = now());
QByteArray randomSecret();

// A host's rendezvous socket, talking to one server port on loopback.
struct HostSocket
{
    QUdpSocket udp;
    quint16 serverPort;

    explicit HostSocket(quint16 port, const QHostAddress &from = loopback);

    void send(const QByteArray &datagram);
    // The next datagram from the server (empty when none comes within the wait).
    QByteArray next();
    // The same, with where it came from.
    QNetworkDatagram nextDatagram();
    // Reads every datagram waiting and returns how many there were.
    int drain();
};

// A connection to the relay on loopback that has sent firstBytes; null when it cannot connect.
std::unique_ptr<QTcpSocket> relayConnection(quint16 port, const QByteArray &firstBytes);
// True when the socket receives exactly `expected` next.
bool receives(QTcpSocket *socket, const QByteArray &expected);
// True when the far end closes the socket within the wait.
bool closes(QTcpSocket *socket, int withinMs = 5000);

} // namespace rendezvousHost
