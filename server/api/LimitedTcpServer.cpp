#include "LimitedTcpServer.h"

#include "ClientAddress.h"
#include "LibrarySocket.h"
#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

LimitedTcpServer::LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent)
    : QTcpServer(parent)
    , m_bodyLimit(std::move(bodyLimit))
{
    connect(&m_refusalReport, &QTimer::timeout, this, &LimitedTcpServer::reportRefusals);
    m_refusalReport.start(refusalReportMilliseconds);
}

void LimitedTcpServer::setMaxPerAddress(int count, const QList<QHostAddress> &trustedProxies)
{
    m_maxPerAddress = count;
    m_trustedProxies = trustedProxies;
}

void LimitedTcpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *wire = m_tls ? new QSslSocket : new QTcpSocket;
    if (!wire->setSocketDescriptor(socketDescriptor)) {
        delete wire;
        return;
    }
    if (!admit(wire))
        return;
    auto *library = new LibrarySocket(wire, this);
    auto *guard = new RequestGuard(wire, library, m_bodyLimit);
    if (m_tls)
        startTls(static_cast<QSslSocket *>(wire), library, guard);
    else
        addPendingConnection(library);
}

// Counts the connection in, or closes it when it would exceed a cap.
bool LimitedTcpServer::admit(QTcpSocket *wire)
{
    const QHostAddress peer = wire->peerAddress();
    const QString group = clientAddress::groupOf(peer);
    const bool capped = m_maxPerAddress > 0 && !clientAddress::isTrusted(peer, m_trustedProxies);
    if (m_open >= m_maxConnections || (capped && m_openPerGroup.value(group) >= m_maxPerAddress)) {
        ++m_refused;
        m_refusedGroups.insert(group);
        wire->abort();
        delete wire;
        return false;
    }
    ++m_open;
    ++m_openPerGroup[group];
    // Counted on the wire, which the library never touches (it may drop every connection of
    // its own socket).
    connect(wire, &QObject::destroyed, this, [this, group] {
        --m_open;
        if (--m_openPerGroup[group] <= 0)
            m_openPerGroup.remove(group);
    });
    return true;
}

// The library is given the connection only once it is encrypted; until then the guard holds it
// to the handshake deadline, and a failed handshake takes the connection down with it.
void LimitedTcpServer::startTls(QSslSocket *wire, LibrarySocket *library, RequestGuard *guard)
{
    QPointer<LibrarySocket> handedOver = library;
    const auto failed = connect(wire, &QAbstractSocket::errorOccurred, library, [wire, library] {
        qCDebug(lcHttp, "TLS handshake with %s failed: %s", qPrintable(wire->peerAddress().toString()),
                qPrintable(wire->errorString()));
        wire->abort();
        library->deleteLater();
    });
    connect(wire, &QSslSocket::encrypted, this, [this, handedOver, guard, failed] {
        disconnect(failed);
        if (!handedOver)
            return;
        guard->handshakeDone();
        addPendingConnection(handedOver);
    });
    guard->awaitHandshake();
    wire->setSslConfiguration(*m_tls);
    wire->startServerEncryption();
}

// Summed up once a period rather than logged one by one, so that a flood cannot flood the log.
void LimitedTcpServer::reportRefusals()
{
    if (m_refused == 0)
        return;
    qCWarning(lcHttp, "refused %d connections from %lld addresses at the limits (%d open)", m_refused,
              qint64(m_refusedGroups.size()), m_open);
    m_refused = 0;
    m_refusedGroups.clear();
}
