#include "RelayPair.h"

#include "ServerMetrics.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// How long a closing pair waits for its queued bytes to leave before it cuts both sides.
constexpr int lingerMilliseconds = 10 * 1000;
} // namespace

RelayPair::RelayPair(QTcpSocket *first, QTcpSocket *second, int idleMs, QObject *parent)
    : QObject(parent)
    , m_first(first)
    , m_second(second)
    , m_idle(new QTimer(this))
{
    m_idle->setSingleShot(true);
    m_idle->setInterval(idleMs);
    connect(m_idle, &QTimer::timeout, this, &RelayPair::cut);
    m_idle->start();
    for (QTcpSocket *socket : {first, second}) {
        socket->disconnect(); // whatever watched the key is done
        socket->setParent(this);
        socket->setReadBufferSize(windowBytes);
        connect(socket, &QAbstractSocket::stateChanged, this, &RelayPair::deleteWhenClosed);
    }
    const auto join = [this](QTcpSocket *from, QTcpSocket *to) {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to] { pump(from, to); });
        connect(to, &QTcpSocket::bytesWritten, this, [this, from, to] { pump(from, to); });
        connect(from, &QTcpSocket::disconnected, this, [this, from, to] { sideClosed(from, to); });
    };
    join(first, second);
    join(second, first);
    pump(first, second);
    pump(second, first);
}

void RelayPair::pump(QTcpSocket *from, QTcpSocket *to)
{
    if (to->state() != QAbstractSocket::ConnectedState)
        return;
    while (from->bytesAvailable() > 0) {
        const qint64 room = windowBytes - to->bytesToWrite();
        if (room <= 0)
            return; // resumed by the next bytesWritten of `to`
        const QByteArray chunk = from->read(qMin(room, from->bytesAvailable()));
        if (chunk.isEmpty() || to->write(chunk) != chunk.size()) {
            cut();
            return;
        }
        ServerMetrics::instance().countRelayedBytes(chunk.size());
        m_idle->start();
    }
    // The side that closed has been passed on in full: the other one may close now.
    if (m_closing && from->state() == QAbstractSocket::UnconnectedState)
        to->disconnectFromHost();
}

void RelayPair::sideClosed(QTcpSocket *from, QTcpSocket *to)
{
    if (!m_closing) {
        m_closing = true;
        emit finished();
        // Queued bytes that cannot be delivered in time are given up.
        QTimer::singleShot(lingerMilliseconds, this, &RelayPair::cut);
    }
    pump(from, to);
}

void RelayPair::cut()
{
    if (!m_closing) {
        m_closing = true;
        emit finished();
    }
    m_first->abort();
    m_second->abort();
    deleteLater();
}

void RelayPair::deleteWhenClosed()
{
    if (m_first->state() == QAbstractSocket::UnconnectedState
        && m_second->state() == QAbstractSocket::UnconnectedState) {
        if (!m_closing) {
            m_closing = true;
            emit finished();
        }
        deleteLater();
    }
}
