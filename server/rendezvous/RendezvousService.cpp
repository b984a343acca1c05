#include "RendezvousService.h"

#include "RendezvousMessage.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

constexpr int sweepMilliseconds = 10 * 1000;
constexpr int datagramsPerTurn = 256;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool plausibleId(const QString &id)
{
    return !id.isEmpty() && id.size() <= RendezvousService::maxDeviceIdLength;
}

} // namespace

RendezvousService::RendezvousService(const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_socket(new QUdpSocket(this))
    , m_table(limits.maxDevices, limits.deviceLifetimeMs)
    , m_rate(limits.datagramsPerAddressPerSecond, limits.maxAddressesPerSecond)
{
    connect(m_socket, &QUdpSocket::readyRead, this, &RendezvousService::readDatagrams);
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        if (const int gone = m_table.expire(nowMs()))
            qCDebug(lcRendezvous, "%d silent devices forgotten, %d registered", gone, m_table.size());
        // Summed up here rather than logged one by one, so that a flood cannot flood the log.
        if (m_refusedWhileFull > 0) {
            qCWarning(lcRendezvous, "table full (%d devices): %lld registrations refused", m_table.size(),
                      m_refusedWhileFull);
            m_refusedWhileFull = 0;
        }
    });
    m_sweep.start(sweepMilliseconds);
}

quint16 RendezvousService::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_socket->bind(address, port)) {
        *error = m_socket->errorString();
        return 0;
    }
    // Room for bursts of registrations while the loop is busy elsewhere.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    return m_socket->localPort();
}

bool RendezvousService::isRegistered(const QString &deviceId) const
{
    return m_table.find(deviceId, nowMs()).has_value();
}

bool RendezvousService::sendRelayRequest(const QString &deviceId, const QByteArray &key)
{
    const auto entry = m_table.find(deviceId, nowMs());
    if (!entry)
        return false;
    const QByteArray datagram = char(tarvo::RendezvousMessage::RelayRequest) + key;
    return m_socket->writeDatagram(datagram, entry->source.address, entry->source.port) == datagram.size();
}

void RendezvousService::readDatagrams()
{
    const qint64 now = nowMs();
    // A bounded batch per turn, so that a flood cannot keep the loop from the API and the relay;
    // the socket signals again for the rest.
    for (int handled = 0; handled < datagramsPerTurn && m_socket->hasPendingDatagrams(); ++handled) {
        // Anything longer than the limit is cut here and then refused as oversize.
        const QNetworkDatagram datagram = m_socket->receiveDatagram(maxDatagramBytes + 1);
        const RendezvousTable::Endpoint source{datagram.senderAddress(), quint16(datagram.senderPort())};
        if (!m_rate.admit(source.address, now))
            continue;
        handle(datagram.data(), source, now);
    }
}

void RendezvousService::handle(const QByteArray &datagram, const RendezvousTable::Endpoint &source, qint64 now)
{
    if (datagram.isEmpty() || datagram.size() > maxDatagramBytes)
        return;
    const QByteArray payload = datagram.mid(1);
    switch (tarvo::RendezvousMessage(datagram.at(0))) {
    case tarvo::RendezvousMessage::Registration:
        if (handleRegistration(payload, source, now))
            reply(tarvo::RendezvousMessage::Registration, source);
        return;
    case tarvo::RendezvousMessage::Heartbeat:
        if (m_table.heartbeat(QString::fromUtf8(payload), source, now))
            reply(tarvo::RendezvousMessage::Heartbeat, source);
        return;
    default:
        return;
    }
}

bool RendezvousService::handleRegistration(const QByteArray &payload, const RendezvousTable::Endpoint &source,
                                           qint64 now)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("device_id"));
    const QJsonValue key = object.value(QStringLiteral("public_key"));
    if (!id.isString() || !plausibleId(id.toString()) || !key.isString() || key.toString().size() > maxPublicKeyLength)
        return false;
    if (!m_table.registerDevice(id.toString(), source, key.toString(), now)) {
        ++m_refusedWhileFull;
        return false;
    }
    ServerMetrics::instance().countRendezvousRegistration();
    qCDebug(lcRendezvous, "device %s registered from %s:%u", qPrintable(id.toString()),
            qPrintable(source.address.toString()), unsigned(source.port));
    return true;
}

void RendezvousService::reply(tarvo::RendezvousMessage type, const RendezvousTable::Endpoint &to)
{
    m_socket->writeDatagram(QByteArray(1, char(type)), to.address, to.port);
}
