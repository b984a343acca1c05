#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <deque>

// The nonces of the signed datagrams accepted lately, so that a datagram captured on the way
// and sent again is refused. A nonce is kept for `keepMs` after it was accepted; with keepMs at
// least twice the timestamp window, a copy arriving later carries a timestamp outside the
// window and is refused by that check instead. Bounded twice: `perDevice` nonces per device and
// `capacity` in all; beyond either, datagrams are refused rather than forgetting a nonce early.
class ReplayGuard
{
public:
    ReplayGuard(int capacity, int perDevice, qint64 keepMs);

    // Records the device's nonce; false when it was seen already or a bound is reached.
    bool admit(qint64 deviceId, const QByteArray &nonce, qint64 nowMs);

    int size() const { return int(m_order.size()); }

private:
    struct Seen
    {
        qint64 atMs;
        qint64 deviceId;
        QByteArray key;
    };

    void forgetOlderThan(qint64 nowMs);

    int m_capacity;
    int m_perDevice;
    qint64 m_keepMs;
    std::deque<Seen> m_order; // oldest first
    QSet<QByteArray> m_keys;
    QHash<qint64, int> m_countOf;
};
