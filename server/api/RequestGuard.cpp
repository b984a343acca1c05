#include "RequestGuard.h"

#include "ApiTypes.h"
#include "LibrarySocket.h"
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

QByteArray closingResponse(const QByteArray &status, const ApiResponse &response)
{
    const QByteArray body = response.body();
    return "HTTP/1.1 " + status
        + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
          "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

RequestGuard::RequestGuard(QTcpSocket *wire, LibrarySocket *library, RequestMeter::BodyLimit bodyLimit)
    : QObject(library)
    , m_wire(wire)
    , m_library(library)
    , m_meter(maxHeadBytes, std::move(bodyLimit))
{
    connect(wire, &QTcpSocket::readyRead, this, &RequestGuard::pump);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RequestGuard::expire);
    setPhase(Phase::Idle);
}

RequestGuard *RequestGuard::of(QTcpSocket *librarySocket)
{
    return librarySocket ? librarySocket->findChild<RequestGuard *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The deadline is set when a phase begins and never pushed back by bytes arriving, so a
// client that trickles cannot hold a connection.
void RequestGuard::setPhase(Phase phase)
{
    m_phase = phase;
    switch (phase) {
    case Phase::Handshake:
        m_deadline.start(headMilliseconds);
        break;
    case Phase::Idle:
        m_deadline.start(idleMilliseconds);
        break;
    case Phase::Head:
        m_deadline.start(headMilliseconds);
        break;
    case Phase::Body:
        m_deadline.start(
            int(std::min<qint64>(headMilliseconds + m_meter.bodyRemaining() * 1000 / minBodyBytesPerSecond, INT_MAX)));
        break;
    case Phase::Answering:
        m_deadline.start(answerMilliseconds);
        break;
    case Phase::Closing:
        m_deadline.start(drainMilliseconds);
        break;
    }
}

void RequestGuard::pump()
{
    if (m_phase == Phase::Handshake)
        return;
    if (m_phase == Phase::Closing) {
        m_wire->readAll(); // nothing more is answered on this connection
        return;
    }
    while (m_phase != Phase::Answering && m_phase != Phase::Closing && m_wire->bytesAvailable() > 0) {
        const QByteArray chunk = m_wire->peek(m_wire->bytesAvailable());
        if (m_phase == Phase::Idle)
            setPhase(Phase::Head);
        const qsizetype used = m_meter.take(chunk.constData(), chunk.size());
        if (m_meter.verdict() != RequestMeter::Verdict::Ok)
            return refuse(m_meter.verdict());
        m_request.append(chunk.constData(), used);
        m_wire->skip(used);
        if (m_meter.requestEnded())
            handOver();
        else if (m_phase == Phase::Head && m_meter.inBody())
            setPhase(Phase::Body);
    }
    if (m_phase == Phase::Answering && m_wire->bytesAvailable() > maxBytesAhead) {
        qCInfo(lcHttp, "%s sent more than %lld bytes ahead of its answer; closing",
               qPrintable(m_wire->peerAddress().toString()), maxBytesAhead);
        m_wire->abort();
    }
}

void RequestGuard::handOver()
{
    qsizetype start = 0;
    while (m_request.mid(start, 2) == "\r\n")
        start += 2;
    const QByteArray request = m_request.mid(start);
    m_request.clear();
    if (request.isEmpty())
        return setPhase(Phase::Idle);
    m_closeAfterResponse = m_meter.wantsClose();
    setPhase(Phase::Answering);
    // The library parses it and calls the handler, which may answer before this returns.
    m_library->supply(request);
}

void RequestGuard::responseSent()
{
    if (m_phase != Phase::Answering)
        return;
    if (m_closeAfterResponse) {
        setPhase(Phase::Closing);
        m_wire->disconnectFromHost(); // after the answer has been written
        return;
    }
    setPhase(Phase::Idle);
    // Requests that arrived meanwhile wait in the socket; no new bytes may come to signal them.
    QMetaObject::invokeMethod(this, &RequestGuard::pump, Qt::QueuedConnection);
}

void RequestGuard::awaitHandshake()
{
    setPhase(Phase::Handshake);
}

void RequestGuard::handshakeDone()
{
    if (m_phase != Phase::Handshake)
        return;
    setPhase(Phase::Idle);
    // A request may have come in with the end of the handshake.
    QMetaObject::invokeMethod(this, &RequestGuard::pump, Qt::QueuedConnection);
}

void RequestGuard::expire()
{
    switch (m_phase) {
    case Phase::Head:
    case Phase::Body:
        qCInfo(lcHttp, "request from %s too slow; closing", qPrintable(m_wire->peerAddress().toString()));
        m_wire->write(closingResponse("408 Request Timeout", ApiResponse::failure(408, QStringLiteral("请求超时"))));
        m_phase = Phase::Closing;
        m_wire->disconnectFromHost();
        m_deadline.start(drainMilliseconds);
        break;
    case Phase::Idle:
        m_wire->disconnectFromHost();
        break;
    case Phase::Handshake:
        // Closing politely would wait for the stalled handshake; the library never had this
        // connection, so nothing else will let it go.
        m_wire->abort();
        m_library->deleteLater();
        break;
    case Phase::Answering:
    case Phase::Closing:
        m_wire->abort();
        break;
    }
}

void RequestGuard::refuse(RequestMeter::Verdict verdict)
{
    qCInfo(lcHttp, "refused a request for %s from %s: %s", qPrintable(printable(QString::fromLatin1(m_meter.path()))),
           qPrintable(m_wire->peerAddress().toString()), statusLine(verdict).constData());
    m_request.clear();
    m_wire->readAll();
    m_wire->write(closingResponse(statusLine(verdict), envelope(verdict)));
    setPhase(Phase::Closing);

    // The client is usually still sending the body. Closing now would make the kernel reset the
    // connection and the client might never read the answer, so the rest is read and dropped,
    // up to a bound and a deadline.
    disconnect(m_wire, &QTcpSocket::readyRead, this, nullptr);
    if (verdict == RequestMeter::Verdict::BodyTooLarge && m_meter.bodyRemaining() <= maxDrainBytes) {
        connect(m_wire, &QTcpSocket::readyRead, this, &RequestGuard::drain);
        drain();
    } else {
        m_wire->disconnectFromHost();
    }
}

void RequestGuard::drain()
{
    const QByteArray dropped = m_wire->readAll();
    m_meter.feed(dropped.constData(), dropped.size());
    if (m_meter.bodyRemaining() <= 0)
        m_wire->disconnectFromHost();
}
