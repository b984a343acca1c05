/*
 * Registers this device with a rendezvous server over UDP, keeps the registration alive with
 * heartbeats, and opens TCP connections to relays when the server asks. connectToServer() starts
 * an attempt that loads the device secret, signs a registration and starts the heartbeat timer.
 * Incoming datagrams are filtered by sender address and dispatched on their first byte; a relay
 * request ends in a socket passed on through relayConnected(). The state moves from Idle to
 * Connecting, then to Registered or back to Idle, and Disposed is final.
 */
#include "RelayService.h"

#include "BackendRequest.h"
#include "DeviceSecrets.h"
#include "RendezvousDatagram.h"
#include "ServicesLog.h"
#include "TokenProtector.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUdpSocket>

#include <nlohmann/json.hpp>

// DeviceSecrets.cpp logs to this category too, so its definition here serves both.
Q_LOGGING_CATEGORY(lcRelay, "tarvo.relay")

using tarvo::OrderedJson;

namespace {

// Shorter ids are padded on the left with zeros, "12345" becoming "0000012345"; longer ones are
// kept whole.
constexpr int publicKeyIdWidth = 10;

// Checked before ports are narrowed to quint16, where 65536 would wrap to 0.
bool validPort(int port)
{
    return port > 0 && port <= 65535;
}

} // namespace

RelayService::RelayService(QObject *parent)
    : QObject(parent)
    , m_serverHost(defaultServerHost())
{
    m_heartbeatTimer.setInterval(defaultHeartbeatInterval);
    // Silence is measured only on these ticks, so a lost registration is noticed at the first tick
    // after the limit has passed, not at the limit itself.
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] {
        if (!isRegistered())
            return;
        // A server that stopped answering has forgotten the device (it restarted, or the NAT
        // gave the socket a new address): the registration goes out again from the same socket.
        if (m_sinceAnswer.hasExpired(m_silenceLimit.count()))
            registerAgain();
        else
            sendHeartbeat();
    });
}

RelayService::~RelayService()
{
    dispose();
}

QString RelayService::defaultServerHost()
{
    return QStringLiteral("127.0.0.1");
}

void RelayService::configureServer(const QString &host, int port, int relayPort)
{
    m_serverHost = host;
    m_serverPort = port;
    m_relayPort = relayPort;
    // An empty host leaves the service unconfigured, so a later useBackendHost() may still fill
    // the address in; a host set here is not overwritten by it.
    m_configured = !host.isEmpty();
    m_sinceAnswer.start(); // another server has had no chance to answer yet
}

void RelayService::useBackendHost(const QString &address)
{
    if (!m_configured)
        m_serverHost = address;
}

void RelayService::setHeartbeatInterval(std::chrono::milliseconds interval)
{
    m_heartbeatTimer.setInterval(interval);
}

void RelayService::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit changed();
}

void RelayService::connectToServer()
{
    // Only Idle may start an attempt, so a call while connecting, registered or disposed does
    // nothing.
    if (m_state != State::Idle)
        return;
    setState(State::Connecting);
    // The attempt finishes on a later turn of the loop, as a socket set-up would, so that a
    // second press meanwhile finds the attempt under way.
    QTimer::singleShot(0, this, [this] { finishRegistration(); });
}

// The device's secret is read (and unsealed) afresh for each attempt: a bind since the last one
// may have replaced it.
QCoro::Task<> RelayService::finishRegistration()
{
    // The service can be deleted while the secret is being loaded. The guarded pointer then turns
    // null, and no member may be touched after the wait until it has been tested.
    QPointer<RelayService> self(this);
    if (!m_protector)
        m_protector = TokenProtector::create();
    // Held by this frame too, so that it outlives the wait even if the service does not.
    const std::shared_ptr<TokenProtector> protector = m_protector;
    const std::optional<QByteArray> secret = co_await deviceSecrets::load(*protector, m_deviceId);
    // dispose() during the wait changes the state, so this also stops a late attempt from opening
    // a socket on a disposed service.
    if (!self || m_state != State::Connecting)
        co_return;
    // Without a secret the registration still goes out, signed with an empty key, while
    // handleSignedRelayRequest() refuses everything as long as m_secret is empty.
    m_secret = secret.value_or(QByteArray());
    if (!secret)
        qCWarning(lcRelay) << "no device secret kept for this device: the rendezvous server will ignore it"
                              " until the device is bound again";
    const ServiceResult<> registration = registerOnce();
    if (registration) {
        // Registered means that the datagram was sent, not that the server confirmed it. A
        // confirmation only restarts m_sinceAnswer, and its absence leads to registerAgain().
        setState(State::Registered);
        co_return;
    }
    qCDebug(lcRelay).noquote() << "Connection error: " + registration.message();
    // Back to Idle before the signal, so that a listener may call connectToServer() again straight
    // from its handler.
    setState(State::Idle);
    emit failed(Failure::Registration);
}

// A failure carries the socket's or the address's error text.
ServiceResult<> RelayService::registerOnce()
{
    delete m_udpSocket;
    m_udpSocket = new QUdpSocket(this);
    // Port 0 lets the system choose a free local port. The same socket then carries registrations
    // and heartbeats, so the server keeps seeing one sender.
    if (!m_udpSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        const QString error = m_udpSocket->errorString();
        delete m_udpSocket;
        return ServiceResult<>::failure(error);
    }
    const QByteArray datagram = signedMessage(MessageType::Registration, registrationPayload());
    const ServiceResult<Endpoint> server = serverEndpoint();
    if (!server
        || m_udpSocket->writeDatagram(datagram, server.value().address, server.value().port) != datagram.size()) {
        // The text is copied out first, since the socket that holds it is deleted next.
        const QString error = server ? m_udpSocket->errorString() : server.message();
        delete m_udpSocket;
        return ServiceResult<>::failure(error);
    }
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &RelayService::readDatagrams);
    m_sinceAnswer.start();
    m_heartbeatTimer.start();
    return ServiceResult<>::success();
}

void RelayService::registerAgain()
{
    // Restarted even if the sending below fails, so the next attempt waits out another full
    // silence limit, with plain heartbeats in between. The state stays Registered throughout.
    m_sinceAnswer.start();
    const ServiceResult<Endpoint> server = serverEndpoint();
    const QByteArray datagram = signedMessage(MessageType::Registration, registrationPayload());
    if (!m_udpSocket || !server
        || m_udpSocket->writeDatagram(datagram, server.value().address, server.value().port) != datagram.size()) {
        qCDebug(lcRelay) << "registration not sent again";
        emit failed(Failure::Registration);
        return;
    }
    qCInfo(lcRelay) << "the rendezvous server stopped answering; registered again";
}

// type | timestamp | nonce | body | HMAC-SHA-256 under the device secret (RendezvousDatagram.h).
QByteArray RelayService::signedMessage(MessageType type, const QByteArray &body) const
{
    // Time and nonce are taken anew for each message, so two heartbeats with the same body still
    // differ on the wire.
    tarvo::rendezvous::SignedDatagram fields;
    fields.type = type;
    fields.timestamp = quint64(QDateTime::currentSecsSinceEpoch());
    fields.nonce = tarvo::rendezvous::randomNonce();
    fields.body = body.toStdString();
    return QByteArray::fromStdString(
        tarvo::rendezvous::seal(fields, std::string_view(m_secret.constData(), size_t(m_secret.size()))));
}

QByteArray RelayService::registrationPayload() const
{
    OrderedJson registration = OrderedJson::object();
    registration["device_id"] = m_deviceId.toStdString();
    registration["public_key"] = generatePublicKey().toStdString();
    registration["user_id"] = nullptr;
    return tarvo::encodeBody(registration);
}

QString RelayService::generatePublicKey() const
{
    return QStringLiteral("tarvo-pubkey-%1-%2")
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(m_deviceId.rightJustified(publicKeyIdWidth, QLatin1Char('0')));
}

// The server's host read as a numeric address (names are not resolved for UDP) and its port.
ServiceResult<RelayService::Endpoint> RelayService::serverEndpoint() const
{
    using Result = ServiceResult<Endpoint>;
    QHostAddress address;
    if (!address.setAddress(m_serverHost))
        return Result::failure(QStringLiteral("invalid internet address \"%1\"").arg(m_serverHost));
    // An unset or wrong port is reported here as text, which lets callers treat it like any other
    // send failure.
    if (!validPort(m_serverPort))
        return Result::failure(QStringLiteral("port %1 out of range").arg(m_serverPort));
    return Result::success({address, quint16(m_serverPort)});
}

void RelayService::sendHeartbeat()
{
    const QByteArray datagram = signedMessage(MessageType::Heartbeat, m_deviceId.toUtf8());
    if (!m_udpSocket)
        return;
    const ServiceResult<Endpoint> server = serverEndpoint();
    if (!server) {
        qCDebug(lcRelay).noquote() << "Heartbeat error: " + server.message();
        emit failed(Failure::Heartbeat);
        return;
    }
    // A failed send returns -1, which never equals the datagram's size. The heartbeat timer keeps
    // running, so the next tick tries again.
    if (m_udpSocket->writeDatagram(datagram, server.value().address, server.value().port) != datagram.size()) {
        qCDebug(lcRelay).noquote() << "Heartbeat error: " + m_udpSocket->errorString();
        emit failed(Failure::Heartbeat);
    }
}

void RelayService::readDatagrams()
{
    // Drains everything waiting, because readyRead is not emitted again while earlier datagrams
    // remain unread. The socket is tested on each round since a handler can emit failed(), and a
    // listener may dispose of the service in response.
    while (m_udpSocket && m_udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udpSocket->receiveDatagram();
        const QHostAddress server(m_serverHost);
        // Only the address is compared, not the port. A host that is not a numeric address gives a
        // null one, and then every datagram is dropped.
        if (server.isNull() || !datagram.senderAddress().isEqual(server))
            continue;
        handleUdpMessage(datagram.data());
    }
}

void RelayService::handleUdpMessage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const QByteArray payload = bytes.mid(1);
    // The first byte selects the handler; values without a case fall through and are ignored.
    switch (MessageType(quint8(bytes.at(0)))) {
    case MessageType::Registration:
        // Only registration and heartbeat answers count as signs of life; relay and connect
        // requests do not restart the clock.
        m_sinceAnswer.start();
        qCDebug(lcRelay) << "Registration confirmed";
        break;
    case MessageType::Heartbeat:
        m_sinceAnswer.start();
        qCDebug(lcRelay) << "Heartbeat acknowledged";
        break;
    case MessageType::ConnectRequest:
        handleConnectRequest(payload);
        break;
    case MessageType::RelayRequest:
        handleRelayRequest(payload);
        break;
    case MessageType::SignedRelayRequest:
        // Passed whole, type byte included, because open() and verify() work on the sealed form,
        // which begins with the type.
        handleSignedRelayRequest(bytes);
        break;
    case MessageType::DeviceIdAllocation:
        qCDebug(lcRelay).noquote() << "Allocated device ID: " + QString::fromLatin1(payload);
        break;
    }
}

void RelayService::handleConnectRequest(const QByteArray &payload)
{
    const QStringList parts = QString::fromLatin1(payload).split(QLatin1Char(':'));
    if (parts.size() < 3)
        return;
    bool numeric = false;
    int port = parts.at(2).toInt(&numeric);
    if (!numeric)
        port = 0;
    qCDebug(lcRelay).noquote()
        << QStringLiteral("Incoming connection from %1 (%2:%3)").arg(parts.at(0), parts.at(1), QString::number(port));
}

void RelayService::handleRelayRequest(const QByteArray &payload)
{
    qCDebug(lcRelay) << "Relay request received";
    // This unsigned form supplies only the key; host and port come from the configuration.
    connectToRelay(QString::fromLatin1(payload), m_serverHost, m_relayPort);
}

// The request names the relay to use, which need not be the configured one: it is followed
// only when signed with this device's secret within the time window, so that nobody who can
// forge the server's source address sends the host wherever they like.
void RelayService::handleSignedRelayRequest(const QByteArray &datagram)
{
    const std::string_view bytes(datagram.constData(), size_t(datagram.size()));
    const auto fields = tarvo::rendezvous::open(bytes);
    const quint64 now = quint64(QDateTime::currentSecsSinceEpoch());
    const quint64 window = quint64(tarvo::rendezvous::timeWindowSeconds);
    // With a window of 30 and now at 1000, timestamps from 970 to 1030 pass. The window is added
    // on both sides because subtracting unsigned values could wrap. An empty secret is refused
    // outright, since anyone could sign with an empty key.
    if (!fields || m_secret.isEmpty()
        || !tarvo::rendezvous::verify(bytes, std::string_view(m_secret.constData(), size_t(m_secret.size())))
        || fields->timestamp > now + window || fields->timestamp + window < now) {
        qCWarning(lcRelay) << "relay request without a valid signature ignored";
        return;
    }
    // A body that is not a JSON object becomes an empty one and is dropped below for lack of a
    // key. A missing port reads as 0, which connectToRelay() rejects with failed().
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(fields->body)).object();
    const QString key = body.value(QStringLiteral("key")).toString();
    const QString host = body.value(QStringLiteral("relay_host")).toString();
    const int port = body.value(QStringLiteral("relay_port")).toInt();
    if (key.isEmpty() || host.isEmpty()) {
        qCWarning(lcRelay) << "signed relay request without a key or relay ignored";
        return;
    }
    qCDebug(lcRelay) << "Relay request received";
    connectToRelay(key, host, port);
}

void RelayService::connectToRelay(const QString &key, const QString &host, int port)
{
    if (!validPort(port)) {
        qCDebug(lcRelay).noquote() << QStringLiteral("Relay connection error: port %1 out of range").arg(port);
        emit failed(Failure::RelayConnection);
        return;
    }
    // A TLS socket still in the clear: the key goes first, then whoever takes the connection
    // runs the peer link's handshake over it, as over a connection accepted directly.
    auto *socket = new QSslSocket(this);
    m_relaySocket = socket;
    const QByteArray keyBytes = key.toUtf8();
    connect(socket, &QTcpSocket::connected, this, [this, socket, keyBytes] {
        if (!keyBytes.isEmpty() && socket->write(keyBytes) != keyBytes.size()) {
            qCWarning(lcRelay).noquote() << "Relay connection error: " + socket->errorString();
            emit failed(Failure::RelayConnection);
            socket->abort();
            return;
        }
        handOver(socket);
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // The parent marks ownership: as long as it is this service, errors are reported here, and
        // once a receiver has reparented the socket they are its own business.
        if (socket->parent() != this)
            return; // handed over: its new owner watches it
        qCWarning(lcRelay).noquote() << "Relay connection dropped: " + socket->errorString();
        if (error != QAbstractSocket::RemoteHostClosedError)
            emit failed(Failure::RelayConnection);
    });
    connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        if (socket->parent() == this)
            socket->deleteLater();
    });
    socket->connectToHost(host, quint16(port));
}

void RelayService::handOver(QSslSocket *socket)
{
    // A receiver takes the socket by giving it another parent before this emit returns. A queued
    // connection would come too late, as the check below would already have closed the socket.
    emit relayConnected(socket);
    if (socket->parent() == this) {
        qCWarning(lcRelay) << "relay connection opened with no one sharing to take it, closed";
        socket->disconnectFromHost(); // the key still leaves, so the relay frees its slot
        return;
    }
    qCDebug(lcRelay) << "relay connection handed over";
}

void RelayService::dispose()
{
    if (m_state == State::Disposed)
        return;
    m_heartbeatTimer.stop();
    if (m_udpSocket)
        m_udpSocket->close();
    delete m_udpSocket;
    // Only sockets still parented here are closed; those handed over belong to their new owners
    // and stay open.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        socket->abort();
        delete socket;
    }
    disconnect(this, &RelayService::changed, nullptr, nullptr);
    disconnect(this, &RelayService::failed, nullptr, nullptr);
    // Set directly rather than through setState(), so disposal emits no changed(). The
    // destructor's own call then returns at once if dispose() has already run.
    m_state = State::Disposed;
}
