#include "LibrarySocket.h"

#include <cstring>

LibrarySocket::LibrarySocket(QTcpSocket *wire, QObject *parent)
    : QTcpSocket(parent)
    , m_wire(wire)
{
    wire->setParent(this);
    setPeerAddress(wire->peerAddress());
    setPeerPort(wire->peerPort());
    setLocalAddress(wire->localAddress());
    setLocalPort(wire->localPort());
    setSocketState(QAbstractSocket::ConnectedState);
    QIODevice::open(QIODevice::ReadWrite);
    connect(wire, &QTcpSocket::disconnected, this, &LibrarySocket::wireClosed);
    connect(wire, &QTcpSocket::bytesWritten, this, &QTcpSocket::bytesWritten);
}

void LibrarySocket::supply(const QByteArray &request)
{
    m_supplied.append(request);
    emit readyRead();
}

qint64 LibrarySocket::bytesAvailable() const
{
    return m_supplied.size() + QTcpSocket::bytesAvailable();
}

void LibrarySocket::disconnectFromHost()
{
    // The wire closes once its answer is written; this socket follows when it has.
    if (m_wire->state() != QAbstractSocket::UnconnectedState)
        m_wire->disconnectFromHost();
    else
        wireClosed();
}

qint64 LibrarySocket::readData(char *data, qint64 maxSize)
{
    const qint64 n = std::min<qint64>(maxSize, m_supplied.size());
    std::memcpy(data, m_supplied.constData(), size_t(n));
    m_supplied.remove(0, qsizetype(n));
    return n;
}

qint64 LibrarySocket::writeData(const char *data, qint64 size)
{
    if (m_wire->state() != QAbstractSocket::ConnectedState)
        return -1;
    return m_wire->write(data, size);
}

void LibrarySocket::wireClosed()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    m_supplied.clear();
    // No descriptor behind this socket: the base class only changes state and signals. The
    // library deletes a socket that signals it closed; this one also goes if the library
    // has stopped listening to it.
    QTcpSocket::disconnectFromHost();
    deleteLater();
}
