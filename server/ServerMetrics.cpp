#include "ServerMetrics.h"

#include <QMutexLocker>

namespace {

QByteArray header(const char *name, const char *type, const char *help)
{
    return QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

QByteArray sample(const QByteArray &name, double value)
{
    return name + ' ' + QByteArray::number(value, 'g', 17) + '\n';
}

// A label value with \, " and line feeds escaped as the text format wants.
QByteArray labelValue(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return out;
}

} // namespace

ServerMetrics &ServerMetrics::instance()
{
    static ServerMetrics metrics;
    return metrics;
}

void ServerMetrics::countRequest(const QString &route, int status, double seconds)
{
    QMutexLocker lock(&m_mutex);
    ++m_requests[{route, status}];
    for (size_t i = 0; i < latencyBuckets.size(); ++i) {
        if (seconds <= latencyBuckets[i])
            ++m_latencyBuckets[i];
    }
    ++m_latencyCount;
    m_latencySum += seconds;
}

void ServerMetrics::countLoginRefused(const QString &reason)
{
    QMutexLocker lock(&m_mutex);
    ++m_loginsRefused[reason];
}

void ServerMetrics::countRegistration()
{
    QMutexLocker lock(&m_mutex);
    ++m_registrations;
}

void ServerMetrics::countRendezvousRegistration()
{
    QMutexLocker lock(&m_mutex);
    ++m_rendezvousRegistrations;
}

void ServerMetrics::setRendezvousDevices(qint64 count)
{
    QMutexLocker lock(&m_mutex);
    m_rendezvousDevices = count;
}

void ServerMetrics::relayPairOpened()
{
    QMutexLocker lock(&m_mutex);
    ++m_relayPairsTotal;
    ++m_relayPairsActive;
}

void ServerMetrics::relayPairClosed()
{
    QMutexLocker lock(&m_mutex);
    --m_relayPairsActive;
}

void ServerMetrics::countRelayedBytes(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_relayedBytes += quint64(bytes);
}

QByteArray ServerMetrics::requestLines() const
{
    QByteArray out = header("tarvo_api_requests_total", "counter", "API requests answered, by route and status.");
    for (auto it = m_requests.cbegin(); it != m_requests.cend(); ++it) {
        out += sample("tarvo_api_requests_total{route=\"" + labelValue(it.key().first) + "\",status=\""
                          + QByteArray::number(it.key().second) + "\"}",
                      double(it.value()));
    }
    return out;
}

QByteArray ServerMetrics::latencyLines() const
{
    const QByteArray name = "tarvo_api_request_duration_seconds";
    QByteArray out = header(name, "histogram", "Time from a whole API request to its answer.");
    for (size_t i = 0; i < latencyBuckets.size(); ++i)
        out += sample(name + "_bucket{le=\"" + QByteArray::number(latencyBuckets[i]) + "\"}",
                      double(m_latencyBuckets[i]));
    out += sample(name + "_bucket{le=\"+Inf\"}", double(m_latencyCount));
    out += sample(name + "_sum", m_latencySum);
    out += sample(name + "_count", double(m_latencyCount));
    return out;
}

QByteArray ServerMetrics::exposition(std::optional<qint64> devicesOnline) const
{
    QMutexLocker lock(&m_mutex);
    QByteArray out = requestLines() + latencyLines();
    out += header("tarvo_logins_refused_total", "counter", "Sign-ins refused, by reason.");
    for (const QString &reason : {QStringLiteral("locked"), QStringLiteral("password")})
        out += sample("tarvo_logins_refused_total{reason=\"" + labelValue(reason) + "\"}",
                      double(m_loginsRefused.value(reason)));
    out += header("tarvo_registrations_total", "counter", "Accounts created.");
    out += sample("tarvo_registrations_total", double(m_registrations));
    if (devicesOnline) {
        out += header("tarvo_devices_online", "gauge", "Devices whose last heartbeat is recent enough to be online.");
        out += sample("tarvo_devices_online", double(*devicesOnline));
    }
    out += header("tarvo_rendezvous_registrations_total", "counter", "Registrations the rendezvous service accepted.");
    out += sample("tarvo_rendezvous_registrations_total", double(m_rendezvousRegistrations));
    out += header("tarvo_rendezvous_devices", "gauge", "Devices registered with the rendezvous service now.");
    out += sample("tarvo_rendezvous_devices", double(m_rendezvousDevices));
    out += header("tarvo_relay_pairs_active", "gauge", "Connection pairs the relay is joining now.");
    out += sample("tarvo_relay_pairs_active", double(m_relayPairsActive));
    out += header("tarvo_relay_pairs_total", "counter", "Connection pairs the relay has joined.");
    out += sample("tarvo_relay_pairs_total", double(m_relayPairsTotal));
    out += header("tarvo_relay_bytes_total", "counter", "Bytes passed on by the relay, both directions.");
    out += sample("tarvo_relay_bytes_total", double(m_relayedBytes));
    return out;
}
