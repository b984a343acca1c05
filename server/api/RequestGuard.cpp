#include "RequestGuard.h"

#include "ApiTypes.h"
#include "ServerLogging.h"

#include <QTcpSocket>

namespace {

// Beyond this, a refused body is not waited for: the connection is cut.
constexpr qint64 maxDrainBytes = 64 * 1024 * 1024;
constexpr int drainMilliseconds = 10000;

QByteArray statusLine(RequestMeter::Verdict verdict)
{
    switch (verdict) {
    case RequestMeter::Verdict::BodyTooLarge:
        return "413 Payload Too Large";
    case RequestMeter::Verdict::HeadTooLarge:
        return "431 Request Header Fields Too Large";
    case RequestMeter::Verdict::LengthRequired:
        return "411 Length Required";
    default:
        return "400 Bad Request";
    }
}

ApiResponse envelope(RequestMeter::Verdict verdict)
{
    const int status = statusLine(verdict).left(3).toInt();
    switch (verdict) {
    case RequestMeter::Verdict::BodyTooLarge:
        return ApiResponse::failure(status, QStringLiteral("请求内容过大"));
    case RequestMeter::Verdict::HeadTooLarge:
        return ApiResponse::failure(status, QStringLiteral("请求头过大"));
    case RequestMeter::Verdict::LengthRequired:
        return ApiResponse::failure(status, QStringLiteral("请求需要声明内容长度"));
    default:
        return ApiResponse::failure(status, QStringLiteral("请求格式错误"));
    }
}

} // namespace

RequestGuard::RequestGuard(QTcpSocket *socket, RequestMeter::BodyLimit bodyLimit)
    : QObject(socket), m_socket(socket), m_meter(maxHeadBytes, std::move(bodyLimit))
{
    // Connected before the HTTP library connects, so this runs first on every chunk.
    connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::beforeLibraryReads);
    connect(socket, &QTcpSocket::bytesWritten, &m_idle, qOverload<>(&QTimer::start));
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleMilliseconds);
    connect(&m_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    m_idle.start();
}

void RequestGuard::followLibrary()
{
    connect(m_socket, &QTcpSocket::readyRead, this, &RequestGuard::afterLibraryReads);
}

void RequestGuard::afterLibraryReads()
{
    m_leftUnread = m_socket->bytesAvailable();
}

void RequestGuard::beforeLibraryReads()
{
    m_idle.start();
    if (m_refused)
        return;
    const qint64 available = m_socket->bytesAvailable();
    const qint64 fresh = available - m_leftUnread;
    if (fresh <= 0)
        return;
    const QByteArray unread = m_socket->peek(available);
    const RequestMeter::Verdict verdict =
        m_meter.feed(unread.constData() + (unread.size() - fresh), qsizetype(fresh));
    if (verdict != RequestMeter::Verdict::Ok)
        refuse(verdict);
}

void RequestGuard::refuse(RequestMeter::Verdict verdict)
{
    m_refused = true;
    qCInfo(lcHttp, "refused a request for %s from %s: %s", m_meter.path().constData(),
           qPrintable(m_socket->peerAddress().toString()), statusLine(verdict).constData());
    // The library must not see any more of this connection: take every reader off it and
    // drop what it had buffered.
    disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_socket->readAll();

    const ApiResponse response = envelope(verdict);
    const QByteArray body = response.body();
    m_socket->write("HTTP/1.1 " + statusLine(verdict) +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);

    // The client is usually still sending the body. Closing now would make the kernel reset the
    // connection and the client might never read the answer, so the rest is read and dropped,
    // up to a bound and a deadline.
    if (verdict == RequestMeter::Verdict::BodyTooLarge && m_meter.bodyRemaining() <= maxDrainBytes) {
        connect(m_socket, &QTcpSocket::readyRead, this, &RequestGuard::drain);
        m_idle.disconnect();
        connect(&m_idle, &QTimer::timeout, m_socket, &QTcpSocket::disconnectFromHost);
        m_idle.start(drainMilliseconds);
        drain();
    } else {
        m_socket->disconnectFromHost();
    }
}

void RequestGuard::drain()
{
    const QByteArray dropped = m_socket->readAll();
    m_meter.feed(dropped.constData(), dropped.size());
    if (m_meter.bodyRemaining() <= 0)
        m_socket->disconnectFromHost();
}
