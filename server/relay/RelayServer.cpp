/*
 * Issues short-lived keys and joins the two connections that present the same one into a
 * RelayPair. A new connection is pending, limited in number and time, until its key is read; the
 * first with a key waits in the key's slot, and the second completes the pair. An account's load
 * counts its unused keys and its running pairs together: issueKey adds one, the pair takes it
 * over, and release gives it back. drop and forget handle sockets that are still pending, while a
 * RelayPair owns its sockets itself.
 */
#include "RelayServer.h"

#include "RelayPair.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"
#include "api/ClientAddress.h"
#include "api/Credentials.h"

#include <QDateTime>
#include <QTcpSocket>

namespace {

// A key may stay in the table for up to about a second after it expires, so present checks the
// time itself.
constexpr int sweepMilliseconds = 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

RelayServer::RelayServer(const Limits &limits, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_allowance(limits.keysPerSecondPerAccount, limits.keyBurstPerAccount)
{
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        expireKeys();
        reportRefusals();
    });
    m_sweep.start(sweepMilliseconds);
}

int RelayServer::keyLength()
{
    // Measured once on a sample token. readKey waits for exactly this many bytes, so tokens must
    // all have the same length.
    static const int length = int(credentials::newToken().size());
    return length;
}

QByteArray RelayServer::issueKey(qint64 accountId, KeyRefusal *refusal)
{
    KeyRefusal ignored;
    KeyRefusal &why = refusal ? *refusal : ignored;
    why = KeyRefusal::None;
    // Expired keys still count until they are swept, so they are cleared before a limit is allowed
    // to refuse.
    if (m_keys.size() >= m_limits.maxKeys || m_accountLoad.value(accountId) >= m_limits.maxPerAccount)
        expireKeys();
    // The allowance is asked last because take spends from it: a refusal for lack of room costs
    // the account nothing.
    if (m_accountLoad.value(accountId) >= m_limits.maxPerAccount)
        why = KeyRefusal::AccountFull;
    else if (m_keys.size() >= m_limits.maxKeys)
        why = KeyRefusal::Full;
    else if (!m_allowance.take(accountId, nowMs()))
        why = KeyRefusal::AccountRate;
    if (why != KeyRefusal::None) {
        ++m_refusedKeys;
        return {};
    }
    QByteArray key = credentials::newToken();
    m_keys.insert(key, KeySlot{nowMs() + m_limits.keyLifetimeMs, nullptr, accountId});
    ++m_accountLoad[accountId];
    return key;
}

void RelayServer::revokeKey(const QByteArray &key)
{
    const auto slot = m_keys.find(key);
    if (slot == m_keys.end())
        return;
    // The first side may already be waiting with this key and would otherwise wait for a partner
    // that cannot come.
    if (slot->waiting)
        drop(slot->waiting);
    release(slot->accountId);
    m_keys.erase(slot);
}

// A key or pair of the account is gone.
void RelayServer::release(qint64 accountId)
{
    // Accounts with no load are removed, so the table holds only those with a key or a pair.
    const auto load = m_accountLoad.find(accountId);
    if (load != m_accountLoad.end() && --*load <= 0)
        m_accountLoad.erase(load);
}

void RelayServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    const QString peer = clientAddress::groupOf(socket->peerAddress());
    // A refused socket was never entered in m_pending, so it is closed directly; drop would return
    // without doing anything.
    if (m_pending.size() >= m_limits.maxPending || m_pendingFrom.value(peer) >= m_limits.maxPendingPerAddress) {
        ++m_refusedPending;
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_pending.insert(socket, peer);
    ++m_pendingFrom[peer];
    // Until a key is read, Qt buffers no more than a key's length for the connection.
    socket->setReadBufferSize(keyLength());
    // The socket is the timer's parent, so the timer goes when the socket is deleted.
    auto *keyTimer = new QTimer(socket);
    keyTimer->setSingleShot(true);
    connect(keyTimer, &QTimer::timeout, socket, [this, socket] {
        qCDebug(lcRelay, "no key within %d ms from %s", m_limits.keyWaitMs,
                qPrintable(socket->peerAddress().toString()));
        drop(socket);
    });
    keyTimer->start(m_limits.keyWaitMs);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readKey(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    // Covers bytes that were there before readyRead was connected.
    readKey(socket);
}

void RelayServer::readKey(QTcpSocket *socket)
{
    // A key may arrive in pieces; the bytes stay buffered until all of it is there.
    if (socket->bytesAvailable() < keyLength())
        return;
    // The key is read once: later bytes must not be taken for another key. With the timer gone,
    // the key's own expiry limits how long the socket may wait.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    for (QTimer *timer : socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        delete timer;
    // Bytes after the key stay in the socket and are relayed once the pair is joined.
    present(socket, socket->read(keyLength()));
}

void RelayServer::present(QTcpSocket *socket, const QByteArray &key)
{
    const auto slot = m_keys.find(key);
    // A key is still good in the very millisecond it expires, as in expireKeys.
    if (slot == m_keys.end() || slot->expiresMs < nowMs()) {
        qCDebug(lcRelay, "unknown or expired key from %s", qPrintable(socket->peerAddress().toString()));
        drop(socket);
        return;
    }
    // A waiting socket that disconnected has left m_pending though the slot still names it. The
    // newcomer then takes its place as the first side.
    if (!slot->waiting || !m_pending.contains(slot->waiting)) {
        slot->waiting = socket; // stays pending until the partner comes or the key expires
        // The first side may send ahead before its partner comes, up to the window the pair will
        // use.
        socket->setReadBufferSize(RelayPair::windowBytes);
        return;
    }
    // Copied out because erase invalidates the slot. A third connection with the same key finds it
    // unknown.
    QTcpSocket *first = slot->waiting;
    const qint64 accountId = slot->accountId;
    m_keys.erase(slot);
    join(first, socket, accountId);
}

// The key's share of the account's load passes to the pair, and is released with it.
void RelayServer::join(QTcpSocket *first, QTcpSocket *second, qint64 accountId)
{
    // Both sockets stop counting as pending whether or not there is room for the pair.
    forget(first);
    forget(second);
    if (m_pairs >= m_limits.maxPairs) {
        ++m_refusedPairs;
        release(accountId);
        for (QTcpSocket *socket : {first, second}) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    ++m_pairs;
    ServerMetrics::instance().relayPairOpened();
    auto *pair = new RelayPair(first, second, m_limits.idleMs, this);
    connect(pair, &RelayPair::finished, this, [this, accountId] {
        release(accountId);
        --m_pairs;
        ServerMetrics::instance().relayPairClosed();
    });
    qCDebug(lcRelay, "pair joined, %d relaying", m_pairs);
}

// Closes a connection that is not (yet) part of a pair.
void RelayServer::drop(QTcpSocket *socket)
{
    // A timeout, a disconnect and an expiring key can each lead here; only the first finds the
    // socket pending.
    if (!forget(socket))
        return;
    // abort may emit disconnected, which would call drop again. Deletion is deferred because drop
    // can run inside one of the socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
// Refusals are summed up once a second rather than logged one by one, so that a flood cannot
// flood the log.
void RelayServer::reportRefusals()
{
    if (m_refusedPending == 0 && m_refusedPairs == 0 && m_refusedKeys == 0)
        return;
    qCWarning(lcRelay,
              "at the limits: %d connections refused (%d pending), %d pairs refused (%d relaying),"
              " %d keys refused",
              m_refusedPending, pendingCount(), m_refusedPairs, m_pairs, m_refusedKeys);
    m_refusedPending = m_refusedPairs = m_refusedKeys = 0;
}

bool RelayServer::forget(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return false;
    // The entry's value is the peer group counted on arrival, so the right count goes down even if
    // the socket no longer knows its address.
    const auto count = m_pendingFrom.find(*it);
    if (--*count <= 0)
        m_pendingFrom.erase(count);
    m_pending.erase(it);
    return true;
}

void RelayServer::expireKeys()
{
    const qint64 now = nowMs();
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        // The load is released here only for keys never paired, since present removes a key's slot
        // when it joins the pair.
        if (it->expiresMs >= now) {
            ++it;
            continue;
        }
        if (it->waiting)
            drop(it->waiting);
        release(it->accountId);
        it = m_keys.erase(it);
    }
}
