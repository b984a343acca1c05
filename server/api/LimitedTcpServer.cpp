#include "LimitedTcpServer.h"

#include "ClientAddress.h"
#include "LibrarySocket.h"
#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QTcpSocket>

LimitedTcpServer::LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent)
    : QTcpServer(parent), m_bodyLimit(std::move(bodyLimit))
{
}

void LimitedTcpServer::setMaxPerAddress(int count, const QList<QHostAddress> &trustedProxies)
{
    m_maxPerAddress = count;
    m_trustedProxies = trustedProxies;
}

void LimitedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *wire = new QTcpSocket;
    if (!wire->setSocketDescriptor(socketDescriptor)) {
        delete wire;
        return;
    }
    const QHostAddress peer = wire->peerAddress();
    const QString group = clientAddress::groupOf(peer);
    const bool capped = m_maxPerAddress > 0 && !clientAddress::isTrusted(peer, m_trustedProxies);
    if (m_open >= m_maxConnections || (capped && m_openPerGroup.value(group) >= m_maxPerAddress)) {
        qCWarning(lcHttp, "%d connections open (%d from %s), refusing one", m_open,
                  m_openPerGroup.value(group), qPrintable(group));
        wire->abort();
        delete wire;
        return;
    }
    ++m_open;
    ++m_openPerGroup[group];
    auto *library = new LibrarySocket(wire, this);
    // Counted on the wire, which the library never touches (it may drop every connection of
    // its own socket).
    connect(wire, &QObject::destroyed, this, [this, group] {
        --m_open;
        if (--m_openPerGroup[group] <= 0)
            m_openPerGroup.remove(group);
    });
    new RequestGuard(wire, library, m_bodyLimit);
    addPendingConnection(library);
}
