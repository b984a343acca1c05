#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include <array>
#include <optional>

// The counters an operator scrapes from /metrics, one instance for the process. The parts of
// the server count where their events happen; exposition() writes them in the Prometheus text
// format (version 0.0.4). Everything runs on the event loop's thread today; a mutex keeps the
// counters right should a worker thread ever count too.
class ServerMetrics
{
public:
    static ServerMetrics &instance();

    // One API request answered: its route pattern (never the raw path), status and duration.
    void countRequest(const QString &route, int status, double seconds);
    // A sign-in refused: "password" (wrong account or password) or "locked" (too many failures).
    void countLoginRefused(const QString &reason);
    void countRegistration();
    void countRendezvousRegistration();
    void setRendezvousDevices(qint64 count);
    void relayPairOpened();
    void relayPairClosed();
    void countRelayedBytes(qint64 bytes);

    // The text of /metrics; the online device gauge is left out when it is not known.
    QByteArray exposition(std::optional<qint64> devicesOnline) const;

    // Upper bounds of the latency histogram's buckets, in seconds (+Inf follows).
    static constexpr std::array<double, 11> latencyBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                              0.5,   1.0,  2.5,   5.0,  10.0};

private:
    ServerMetrics() = default;

    QByteArray requestLines() const;
    QByteArray latencyLines() const;

    mutable QMutex m_mutex;
    QMap<std::pair<QString, int>, quint64> m_requests;
    std::array<quint64, latencyBuckets.size()> m_latencyBuckets = {};
    quint64 m_latencyCount = 0;
    double m_latencySum = 0;
    QMap<QString, quint64> m_loginsRefused;
    quint64 m_registrations = 0;
    quint64 m_rendezvousRegistrations = 0;
    qint64 m_rendezvousDevices = 0;
    quint64 m_relayPairsTotal = 0;
    qint64 m_relayPairsActive = 0;
    quint64 m_relayedBytes = 0;
};
