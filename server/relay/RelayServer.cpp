#include "RelayServer.h"

#include "RelayPair.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"
#include "api/Credentials.h"

#include <QDateTime>
#include <QTcpSocket>

namespace {

constexpr int sweepMilliseconds = 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

RelayServer::RelayServer(const Limits &limits, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
{
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        expireKeys();
        reportRefusals();
    });
    m_sweep.start(sweepMilliseconds);
}

int RelayServer::keyLength()
{
    static const int length = int(credentials::newToken().size());
    return length;
}

QByteArray RelayServer::issueKey()
{
    if (m_keys.size() >= m_limits.maxKeys) {
        expireKeys();
        if (m_keys.size() >= m_limits.maxKeys)
            return {};
    }
    QByteArray key = credentials::newToken();
    m_keys.insert(key, KeySlot{nowMs() + m_limits.keyLifetimeMs, nullptr});
    return key;
}

void RelayServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    if (m_pending.size() >= m_limits.maxPending || m_pendingFrom.value(peer) >= m_limits.maxPendingPerAddress) {
        ++m_refusedPending;
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_pending.insert(socket, peer);
    ++m_pendingFrom[peer];
    socket->setReadBufferSize(keyLength());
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
    readKey(socket);
}

void RelayServer::readKey(QTcpSocket *socket)
{
    if (socket->bytesAvailable() < keyLength())
        return;
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    for (QTimer *timer : socket->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        delete timer;
    // Bytes after the key stay in the socket and are relayed once the pair is joined.
    present(socket, socket->read(keyLength()));
}

void RelayServer::present(QTcpSocket *socket, const QByteArray &key)
{
    const auto slot = m_keys.find(key);
    if (slot == m_keys.end() || slot->expiresMs < nowMs()) {
        qCDebug(lcRelay, "unknown or expired key from %s", qPrintable(socket->peerAddress().toString()));
        drop(socket);
        return;
    }
    if (!slot->waiting || !m_pending.contains(slot->waiting)) {
        slot->waiting = socket; // stays pending until the partner comes or the key expires
        socket->setReadBufferSize(RelayPair::windowBytes);
        return;
    }
    QTcpSocket *first = slot->waiting;
    m_keys.erase(slot);
    join(first, socket);
}

void RelayServer::join(QTcpSocket *first, QTcpSocket *second)
{
    forget(first);
    forget(second);
    if (m_pairs >= m_limits.maxPairs) {
        ++m_refusedPairs;
        for (QTcpSocket *socket : {first, second}) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    ++m_pairs;
    ServerMetrics::instance().relayPairOpened();
    auto *pair = new RelayPair(first, second, this);
    connect(pair, &RelayPair::finished, this, [this] {
        --m_pairs;
        ServerMetrics::instance().relayPairClosed();
    });
    qCDebug(lcRelay, "pair joined, %d relaying", m_pairs);
}

// Closes a connection that is not (yet) part of a pair.
void RelayServer::drop(QTcpSocket *socket)
{
    if (!forget(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
// Refusals are summed up once a second rather than logged one by one, so that a flood cannot
// flood the log.
void RelayServer::reportRefusals()
{
    if (m_refusedPending == 0 && m_refusedPairs == 0)
        return;
    qCWarning(lcRelay, "at the limits: %d connections refused (%d pending), %d pairs refused (%d relaying)",
              m_refusedPending, pendingCount(), m_refusedPairs, m_pairs);
    m_refusedPending = m_refusedPairs = 0;
}

bool RelayServer::forget(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return false;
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
        if (it->expiresMs >= now) {
            ++it;
            continue;
        }
        if (it->waiting)
            drop(it->waiting);
        it = m_keys.erase(it);
    }
}
