/*
 * Receives signed UDP datagrams, checks them and keeps a table of where each device can be
 * reached. A datagram passes from readDatagrams() through the rate limit to handle(), which parses
 * it, has claimOf() name the device and authentic() check it, and only then lets record() touch
 * m_table and send the reply. In the other direction sendRelayRequest() looks the device up in
 * that table and writes to the stored source. A timer runs sweep(), which drops silent devices and
 * logs the refusal counters.
 */
#include "RendezvousService.h"

#include "DeviceSecrets.h"
#include "RegistrationListener.h"
#include "RendezvousDatagram.h"
#include "RendezvousMessage.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>

namespace rendezvous = tarvo::rendezvous;

namespace {

constexpr int sweepMilliseconds = 10 * 1000;
constexpr int datagramsPerTurn = 256;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A device id as the API gives it: a positive decimal number, no sign, no leading zero.
std::optional<qint64> canonicalId(const QString &text)
{
    // At most 18 digits, so the largest, 999999999999999999, still fits a qint64 and toLongLong()
    // cannot overflow. Forms such as 007 or +7 are refused.
    static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{0,17}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

} // namespace

RendezvousService::RendezvousService(const Limits &limits, DeviceSecrets *secrets, QObject *parent)
    : QObject(parent)
    , m_limits(limits)
    , m_secrets(secrets)
    , m_socket(new QUdpSocket(this))
    , m_table(limits.maxDevices, limits.deviceLifetimeMs)
    , m_rate(limits.datagramsPerAddressPerSecond, limits.maxAddressesPerSecond)
    // Twice the window and a second more: a copy arriving after its nonce is forgotten is
    // outside the window already.
    , m_replay(limits.replayCapacity, limits.noncesPerDevice, (2 * rendezvous::timeWindowSeconds + 1) * 1000)
{
    connect(m_socket, &QUdpSocket::readyRead, this, &RendezvousService::readDatagrams);
    connect(&m_sweep, &QTimer::timeout, this, &RendezvousService::sweep);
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
    // The port actually bound: when the caller passes 0, the system picks one.
    return m_socket->localPort();
}

bool RendezvousService::isRegistered(const QString &deviceId) const
{
    // find() leaves out an entry past its lifetime even when sweep() has not removed it yet.
    return m_table.find(deviceId, nowMs()).has_value();
}

bool RendezvousService::sendRelayRequest(const QString &deviceId, const QByteArray &key,
                                         const std::optional<RelayEndpoint> &relay)
{
    const auto entry = m_table.find(deviceId, nowMs());
    if (!entry)
        return false;
    const QByteArray datagram = relay ? signedRelayRequest(deviceId, key, *relay)
                                      : char(tarvo::RendezvousMessage::RelayRequest) + key;
    // Empty means that signedRelayRequest() had no secret or its result was too long; the bare
    // form holds at least its type byte.
    if (datagram.isEmpty())
        return false;
    // True says only that the socket took the whole datagram; UDP tells nothing of its arrival.
    return m_socket->writeDatagram(datagram, entry->source.address, entry->source.port) == datagram.size();
}

// Signed like the host's own datagrams, with the secret that signed its registration; the type
// byte keeps the two directions apart.
QByteArray RendezvousService::signedRelayRequest(const QString &deviceId, const QByteArray &key,
                                                 const RelayEndpoint &relay)
{
    QByteArray secret;
    const qint64 now = nowMs();
    // Deferred is a failure here too: sendRelayRequest() returns false and nothing goes out
    // unsigned instead. A secret not in memory costs a look-up from the same ration that incoming
    // datagrams use.
    if (!m_secrets || m_secrets->find(deviceId.toLongLong(), now, &secret) != DeviceSecrets::Outcome::Found) {
        qCWarning(lcRendezvous, "no secret at hand to sign a relay request for device %s", qPrintable(deviceId));
        return {};
    }
    const QJsonObject body{{QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("relay_host"), relay.host},
                           {QStringLiteral("relay_port"), int(relay.port)}};
    rendezvous::SignedDatagram fields;
    fields.type = tarvo::RendezvousMessage::SignedRelayRequest;
    // Milliseconds to whole seconds, the unit authentic() compares in: 12999 becomes 12.
    fields.timestamp = quint64(now / 1000);
    fields.nonce = rendezvous::randomNonce();
    fields.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    const QByteArray datagram = QByteArray::fromStdString(rendezvous::seal(fields, view(secret)));
    // The key and host name are not measured on their own, so overlong ones show up here, as a
    // datagram past 1024 bytes, and yield nothing.
    return datagram.size() <= maxDatagramBytes ? datagram : QByteArray();
}

QList<qint64> RendezvousService::registeredDevices() const
{
    QList<qint64> ids;
    for (const QString &id : m_table.devices(nowMs()))
        ids.append(id.toLongLong());
    return ids;
}

void RendezvousService::tellForgotten(const QStringList &deviceIds)
{
    if (!m_listener || deviceIds.isEmpty())
        return;
    QList<qint64> ids;
    for (const QString &id : deviceIds)
        ids.append(id.toLongLong());
    m_listener->forgotten(ids);
}

void RendezvousService::readDatagrams()
{
    // One clock reading serves the whole batch, so up to 256 datagrams are judged against the same
    // time.
    const qint64 now = nowMs();
    // A bounded batch per turn, so that a flood cannot keep the loop from the API and the relay;
    // the socket signals again for the rest.
    for (int handled = 0; handled < datagramsPerTurn && m_socket->hasPendingDatagrams(); ++handled) {
        // Anything longer than the limit is cut here and then refused as oversize.
        const QNetworkDatagram datagram = m_socket->receiveDatagram(maxDatagramBytes + 1);
        const RendezvousTable::Endpoint source{datagram.senderAddress(), quint16(datagram.senderPort())};
        // Checked before any parsing or MAC work. What is dropped here is in no m_refusals
        // counter, so sweep() does not report it.
        if (!m_rate.admit(source.address, now))
            continue;
        handle(datagram.data(), source, now);
    }
}

void RendezvousService::handle(const QByteArray &datagram, const RendezvousTable::Endpoint &source, qint64 now)
{
    // The fields are only claims until authentic() has checked the MAC further down.
    const auto fields = rendezvous::open(view(datagram));
    const bool known = fields
        && (fields->type == tarvo::RendezvousMessage::Registration
            || fields->type == tarvo::RendezvousMessage::Heartbeat);
    // A relay request type arriving here counts as malformed: those go from service to host only.
    if (datagram.size() > maxDatagramBytes || !known) {
        ++m_refusals.malformed;
        return;
    }
    const std::optional<Claim> claim = claimOf(fields->type, QByteArray::fromStdString(fields->body));
    if (!claim) {
        ++m_refusals.malformed;
        return;
    }
    const QByteArray nonce(reinterpret_cast<const char *>(fields->nonce.data()), qsizetype(fields->nonce.size()));
    // The MAC is checked over the datagram as received, not over the parsed fields. authentic()
    // does its own counting, so no counter is raised here.
    if (!authentic(datagram, claim->deviceId, qint64(fields->timestamp), nonce, now))
        return;
    record(fields->type, *claim, source, now);
}

std::optional<RendezvousService::Claim> RendezvousService::claimOf(tarvo::RendezvousMessage type,
                                                                   const QByteArray &body)
{
    if (type == tarvo::RendezvousMessage::Heartbeat) {
        const auto id = canonicalId(QString::fromUtf8(body));
        return id ? std::optional<Claim>(Claim{*id, {}}) : std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue id = document.object().value(QStringLiteral("device_id"));
    const QJsonValue key = document.object().value(QStringLiteral("public_key"));
    // The id must be a JSON string, so a bare number 42 is refused. A key of 256 UTF-16 units
    // still passes; its content is not examined, and an empty one is accepted.
    if (!id.isString() || !key.isString() || key.toString().size() > maxPublicKeyLength)
        return std::nullopt;
    const auto number = canonicalId(id.toString());
    return number ? std::optional<Claim>(Claim{*number, key.toString()}) : std::nullopt;
}

// The checks run cheapest first: the clock, then the secret (memory, or a rationed look-up),
// then the MAC, and the nonce last so that only authentic datagrams take room in the guard.
bool RendezvousService::authentic(const QByteArray &datagram, qint64 deviceId, qint64 timestamp,
                                  const QByteArray &nonce, qint64 now)
{
    if (qAbs(timestamp - now / 1000) > rendezvous::timeWindowSeconds) {
        ++m_refusals.stale;
        return false;
    }
    QByteArray secret;
    // Without a DeviceSecrets object each datagram ends as unknownDevice, so no device can
    // register.
    switch (m_secrets ? m_secrets->find(deviceId, now, &secret) : DeviceSecrets::Outcome::Unknown) {
    case DeviceSecrets::Outcome::Found:
        break;
    case DeviceSecrets::Outcome::Unknown:
        ++m_refusals.unknownDevice;
        return false;
    case DeviceSecrets::Outcome::Deferred:
        ++m_refusals.deferred;
        return false;
    }
    if (!rendezvous::verify(view(datagram), view(secret))) {
        ++m_refusals.forged;
        return false;
    }
    // admit() comes before the table is tried, so a registration refused by a full table has
    // already used its nonce, and a retry needs a new one.
    if (!m_replay.admit(deviceId, nonce, now)) {
        ++m_refusals.replayed;
        return false;
    }
    return true;
}

void RendezvousService::record(tarvo::RendezvousMessage type, const Claim &claim,
                               const RendezvousTable::Endpoint &source, qint64 now)
{
    const QString id = QString::number(claim.deviceId);
    if (type == tarvo::RendezvousMessage::Heartbeat) {
        // No reply when the device is unknown, has lapsed or sends from another address or port;
        // the stored source stays as it was, and only a registration can change it.
        if (m_table.heartbeat(id, source, now))
            reply(type, source);
        return;
    }
    QStringList expired;
    const bool recorded = m_table.registerDevice(id, source, claim.publicKey, now, &expired);
    // Told before the result is looked at, as those entries have already left the table. The list
    // never holds the device being registered, since registerDevice() expires others only when
    // this id has no entry.
    tellForgotten(expired);
    if (!recorded) {
        ++m_refusals.tableFull;
        return;
    }
    if (m_listener)
        m_listener->registered(claim.deviceId);
    ServerMetrics::instance().countRendezvousRegistration();
    ServerMetrics::instance().setRendezvousDevices(m_table.size());
    qCDebug(lcRendezvous, "device %s registered from %s:%u", qPrintable(id), qPrintable(source.address.toString()),
            unsigned(source.port));
    reply(type, source);
}

void RendezvousService::reply(tarvo::RendezvousMessage type, const RendezvousTable::Endpoint &to)
{
    m_socket->writeDatagram(QByteArray(1, char(type)), to.address, to.port);
}

void RendezvousService::sweep()
{
    QStringList expired;
    const int gone = m_table.expire(nowMs(), &expired);
    tellForgotten(expired);
    if (gone)
        qCDebug(lcRendezvous, "%d silent devices forgotten, %d registered", gone, m_table.size());
    // Set before the early return below, so the gauge follows expiry even when nothing was
    // refused.
    ServerMetrics::instance().setRendezvousDevices(m_table.size());
    // Summed up here rather than logged one by one, so that a flood cannot flood the log.
    if (m_refusals.total() == 0)
        return;
    qCWarning(lcRendezvous,
              "ignored in the last %d s: %lld malformed, %lld outside the time window, %lld for unknown devices,"
              " %lld unchecked (look-ups used up), %lld with a wrong MAC, %lld replayed, %lld with the table full"
              " (%d devices)",
              sweepMilliseconds / 1000, m_refusals.malformed, m_refusals.stale, m_refusals.unknownDevice,
              m_refusals.deferred, m_refusals.forged, m_refusals.replayed, m_refusals.tableFull, m_table.size());
    m_refusals = Refusals();
}
