#pragma once

#include "AccountAllowance.h"
#include "ServicePorts.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

// The TCP relay. The account API issues a key; the host (told over the rendezvous service)
// and the asking side each open a connection and send the key as their first bytes. The first
// connection with a key waits for the second; the two are then joined (RelayPair) and the key
// is spent. A connection whose key is unknown, spent or expired, that does not send its key in
// time, or that comes when the limits are reached, is closed. No account may hold more than
// `maxPerAccount` keys and pairs at once, nor take keys faster than its allowance; a pair
// that relays nothing either way for `idleMs` is closed. Pending connections are counted per
// address, an IPv6 /64 as one (clientAddress::groupOf).
class RelayServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxPending = 1024; // connections still sending their key or waiting for a partner
        int maxPendingPerAddress = 64;
        int maxPairs = 512;
        int maxKeys = 4096; // issued and not yet spent or expired
        qint64 keyLifetimeMs = 30 * 1000;
        int keyWaitMs = 10 * 1000;
        int maxPerAccount = 8;          // keys outstanding and pairs joined, together
        double keysPerSecondPerAccount = 2;
        int keyBurstPerAccount = 5;
        int idleMs = 5 * 60 * 1000;
    };

    enum class KeyRefusal { None, Full, AccountRate, AccountFull };

    static constexpr quint16 defaultPort = tarvo::ports::relay;

    explicit RelayServer(const Limits &limits, QObject *parent = nullptr);

    // A fresh single-use key for the account, valid for the key lifetime; empty, with the
    // reason in *refusal, when a limit stands in the way.
    QByteArray issueKey(qint64 accountId, KeyRefusal *refusal = nullptr);
    // Withdraws a key nobody will use (its host could not be told), giving the account its
    // share back; a connection waiting with it is closed.
    void revokeKey(const QByteArray &key);
    // Every issued key has this many bytes (the relay reads exactly that many).
    static int keyLength();

    int pendingCount() const { return int(m_pending.size()); }
    int pairCount() const { return m_pairs; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct KeySlot
    {
        qint64 expiresMs = 0;
        QPointer<QTcpSocket> waiting;
        qint64 accountId = 0;
    };

    void readKey(QTcpSocket *socket);
    void present(QTcpSocket *socket, const QByteArray &key);
    void join(QTcpSocket *first, QTcpSocket *second, qint64 accountId);
    void release(qint64 accountId);
    void drop(QTcpSocket *socket);
    // Takes a connection off the pending list; false when it was not on it.
    bool forget(QTcpSocket *socket);
    void expireKeys();
    void reportRefusals();

    Limits m_limits;
    QHash<QByteArray, KeySlot> m_keys;
    QTimer m_sweep;
    AccountAllowance m_allowance;
    QHash<qint64, int> m_accountLoad; // keys outstanding and pairs joined per account
    QHash<QTcpSocket *, QString> m_pending; // with the address group each came from
    QHash<QString, int> m_pendingFrom;
    int m_pairs = 0;
    int m_refusedPending = 0;
    int m_refusedPairs = 0;
    int m_refusedKeys = 0;
};
