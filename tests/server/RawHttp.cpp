/*
 * Speaks HTTP/1.1 over a single socket, with requests built as plain bytes and responses cut out
 * of a receive buffer. request and post only build bytes, which the caller passes to send after
 * open or openTls. What arrives is gathered in m_received, where completeLength finds the end of
 * the first response and readResponse takes it off the front. status and envelope then read such a
 * response.
 */
#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QEventLoop>
#include <QTimer>

RawHttp::RawHttp(quint16 port, const QString &source)
    : m_port(port)
    , m_source(source)
{
}

bool RawHttp::open()
{
    // Binding before connecting fixes the client address the server sees; port 0 leaves the local
    // port to the system.
    if (!m_socket.bind(QHostAddress(m_source), 0))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, m_port);
    return m_socket.waitForConnected(5000);
}

bool RawHttp::openTls()
{
    if (!m_socket.bind(QHostAddress(m_source), 0))
        return false;
    m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    return m_socket.waitForEncrypted(10000);
}

void RawHttp::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

// The body starts 4 bytes after the head's end, past the blank line. A head of 34 bytes with
// Content-Length 5 is whole at 34 + 4 + 5 = 43 bytes; with 42 the result is -1. Without a
// Content-Length the response ends at the blank line.
qsizetype RawHttp::completeLength() const
{
    const qsizetype headEnd = m_received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    const QByteArray head = m_received.left(headEnd).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const qint64 length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    const qsizetype total = headEnd + 4 + qsizetype(length);
    return m_received.size() >= total ? total : -1;
}

QByteArray RawHttp::dripUntilClosed(const QByteArray &first, int intervalMs, int timeoutMs)
{
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &m_socket, [this] { m_socket.write("A"); });
    send(first);
    drip.start(intervalMs);
    QEventLoop loop;
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // If the socket has already closed, disconnected will not fire again and the loop would sit
    // out the whole timeout.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    drip.stop();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return {};
    return readResponse(1000);
}

QByteArray RawHttp::readResponse(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Checked before any waiting, because an earlier read may have brought in several pipelined
    // responses at once.
    qsizetype length = completeLength();
    while (length < 0 && !deadline.hasExpired()) {
        // Bytes that came before a close are still read; only a closed socket with nothing left
        // ends the loop.
        if (m_socket.bytesAvailable() == 0 && m_socket.state() != QAbstractSocket::ConnectedState)
            break;
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        m_received += m_socket.readAll();
        length = completeLength();
    }
    // A partial response stays in m_received, so a later call can complete it.
    if (length < 0)
        return {};
    const QByteArray response = m_received.left(length);
    m_received.remove(0, length);
    return response;
}

bool RawHttp::waitForClose(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Data arriving meanwhile is kept, so readResponse can still return it after the close.
        if (m_socket.waitForReadyRead(int(deadline.remainingTime())))
            m_received += m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

QByteArray RawHttp::request(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token,
                            const QByteArray &extraHeaders)
{
    QByteArray bytes = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        bytes += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    if (method != "GET")
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The blank line follows extraHeaders directly, so each extra header must bring its own CRLF.
    return bytes + extraHeaders + "\r\n" + body;
}

QByteArray RawHttp::post(const QString &path, const QJsonObject &body, const QString &token,
                         const QByteArray &extraHeaders)
{
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token, extraHeaders);
}

int RawHttp::status(const QByteArray &response)
{
    // "HTTP/1.1 " is 9 characters, so "HTTP/1.1 404 Not Found" yields 404; anything that is no
    // HTTP/1.x response yields 0.
    return response.startsWith("HTTP/1.") ? response.mid(9, 3).toInt() : 0;
}

QJsonObject RawHttp::envelope(const QByteArray &response)
{
    return QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4)).object();
}
