#include "LimitedTcpServer.h"

#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QSslSocket>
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
    if (m_tls) {
        startTls(socketDescriptor);
        return;
    }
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

void LimitedTcpServer::startTls(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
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
    // The guard watches from the start, so a handshake that stalls is cut like an idle request.
    QPointer<RequestGuard> guard = new RequestGuard(socket, m_bodyLimit);
    auto failed = connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        qCDebug(lcHttp, "TLS handshake with %s failed: %s", qPrintable(socket->peerAddress().toString()),
                qPrintable(socket->errorString()));
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, guard, failed] {
        disconnect(failed);
        addPendingConnection(socket); // the library takes the socket here
        if (guard)
            guard->followLibrary();
    });
    socket->setSslConfiguration(*m_tls);
    socket->startServerEncryption();
}
