#include "RelayPair.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// How long a closing pair waits for its queued bytes to leave before it cuts both sides.
constexpr int lingerMilliseconds = 10 * 1000;
} // namespace

RelayPair::RelayPair(QTcpSocket *first, QTcpSocket *second, QObject *parent)
    : QObject(parent), m_first(first), m_second(second)
{
    for (QTcpSocket *socket : {first, second}) {
        socket->disconnect(); // whatever watched the key is done
        socket->setParent(this);
        socket->setReadBufferSize(windowBytes);
    }
    const auto join = [this](QTcpSocket *from, QTcpSocket *to) {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to] { pump(from, to); });
        connect(to, &QTcpSocket::bytesWritten, this, [this, from, to] { pump(from, to); });
        connect(from, &QTcpSocket::disconnected, this, [this, from, to] {
            pump(from, to); // what arrived before the close still goes through
            closeBoth();
        });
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
            return;
        const QByteArray chunk = from->read(qMin(room, from->bytesAvailable()));
        if (chunk.isEmpty() || to->write(chunk) != chunk.size()) {
            closeBoth();
            return;
        }
    }
}

void RelayPair::closeBoth()
{
    if (m_closing)
        return;
    m_closing = true;
    emit finished();
    // A graceful close sends what is still queued; the pair goes once both sides are closed.
    for (QTcpSocket *socket : {m_first, m_second}) {
        connect(socket, &QAbstractSocket::stateChanged, this, &RelayPair::deleteWhenClosed);
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    }
    QTimer::singleShot(lingerMilliseconds, this, [this] {
        m_first->abort();
        m_second->abort();
        deleteLater();
    });
    deleteWhenClosed();
}

void RelayPair::deleteWhenClosed()
{
    if (m_first->state() == QAbstractSocket::UnconnectedState
        && m_second->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}
