#include "LimitedTcpServer.h"

#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QTcpSocket>

LimitedTcpServer::LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent)
    : QTcpServer(parent), m_bodyLimit(std::move(bodyLimit))
{
}

void LimitedTcpServer::libraryBound()
{
    // newConnection reaches the library first (it connected first); by the time this runs the
    // library has taken the socket and hooked its reader, and the guard can hook in behind it.
    connect(this, &QTcpServer::newConnection, this, [this] {
        for (const QPointer<RequestGuard> &guard : std::as_const(m_justAccepted)) {
            if (guard)
                guard->followLibrary();
        }
        m_justAccepted.clear();
    });
}

void LimitedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (m_open >= maxConnections) {
        qCWarning(lcHttp, "%d connections open, refusing one from %s", m_open,
                  qPrintable(socket->peerAddress().toString()));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    m_justAccepted.append(new RequestGuard(socket, m_bodyLimit));
    addPendingConnection(socket);
}
