#include "LimitedTcpServer.h"

#include "ClientAddress.h"
#include "LibrarySocket.h"
#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// The first byte of a TLS record that starts a handshake.
constexpr char tlsHandshakeRecord = 0x16;
// Enough of a request line to tell an HTTP method ("OPTIONS ", the longest, is 8).
constexpr int sniffBytes = 8;

enum class Opening { Undecided, Tls, PlainHttp, Other };

// What the first bytes of a connection to the HTTPS port are.
Opening opening(const QByteArray &start)
{
    if (start.isEmpty())
        return Opening::Undecided;
    if (start.front() == tlsHandshakeRecord)
        return Opening::Tls;
    for (qsizetype i = 0; i < start.size(); ++i) {
        const char c = start.at(i);
        if (c == ' ')
            return i > 0 ? Opening::PlainHttp : Opening::Other;
        if (c < 'A' || c > 'Z')
            return Opening::Other;
    }
    return start.size() < sniffBytes ? Opening::Undecided : Opening::Other;
}

const QByteArray plainHttpAnswer = "HTTP/1.1 400 Bad Request\r\n"
                                   "Content-Type: text/plain\r\n"
                                   "Content-Length: 48\r\n"
                                   "Connection: close\r\n\r\n"
                                   "The plain HTTP request was sent to HTTPS port.\r\n";

} // namespace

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
    // Until the handshake starts the wire is in the clear, and peeking leaves its bytes for TLS.
    connect(wire, &QTcpSocket::readyRead, this, [this, wire] { sniff(wire); });
}

void LimitedTcpServer::sniff(QSslSocket *wire)
{
    switch (opening(wire->peek(sniffBytes))) {
    case Opening::Undecided:
        return;
    case Opening::Tls:
        disconnect(wire, &QTcpSocket::readyRead, this, nullptr);
        wire->startServerEncryption();
        return;
    case Opening::PlainHttp:
        disconnect(wire, &QTcpSocket::readyRead, this, nullptr);
        qCDebug(lcHttp, "plain HTTP from %s on the HTTPS port", qPrintable(wire->peerAddress().toString()));
        wire->readAll();
        wire->write(plainHttpAnswer);
        wire->disconnectFromHost(); // once the answer is written; the library socket follows
        return;
    case Opening::Other:
        disconnect(wire, &QTcpSocket::readyRead, this, nullptr);
        wire->abort();
        return;
    }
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
