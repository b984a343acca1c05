/*
 * Plays the HTTP server for tests on a free loopback port. Bytes from each accepted socket gather
 * in a buffer of that connection; as soon as a whole request is there it is cut off, recorded and
 * answered from the script, at once, after a delay or not at all. One position in the script is
 * shared by all connections, so answers follow the order in which requests complete. Everything
 * runs on the event loop of the owning thread: a test has to keep that loop turning while it
 * waits.
 */
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A tiny HTTP server on loopback that answers from a script and records every request as it
// arrived, for the misbehaviours a real backend will not produce on demand.
class ScriptedBackend
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        bool silent = false; // read the request, never answer
        QByteArray headers;  // extra header lines, each ending in "\r\n"

        static Answer silence() { return Answer{200, {}, 0, true, {}}; }
        static Answer later(int delayMs, const QByteArray &body) { return Answer{200, body, delayMs, false, {}}; }
        static Answer redirect(const QByteArray &location)
        {
            return Answer{302, {}, 0, false, "Location: " + location + "\r\n"};
        }
    };

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        int connection = 0;
    };

    ScriptedBackend()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        // Port 0 lets the system pick a free port, which url() reads back, so two backends can run
        // side by side in one test.
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("scripted backend cannot listen on loopback");
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Answers in order; the last one repeats.
    void script(QList<Answer> answers) { m_answers = std::move(answers); }
    void answer(int status, const QByteArray &body) { script({Answer{status, body, 0, false, {}}}); }
    // Keeps each connection open after answering, as a keep-alive server would.
    void setKeepOpen(bool keepOpen) { m_keepOpen = keepOpen; }

    const QList<Request> &requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            const int id = ++m_connections;
            // The buffer is held by the lambda, so half a request survives until the next
            // readyRead of the same socket.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, id] {
                buffer->append(socket->readAll());
                while (std::optional<Request> request = takeRequest(*buffer)) {
                    request->connection = id;
                    m_requests.append(*request);
                    respond(socket);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Takes one complete request off the front of the buffer, or returns nothing and leaves the
    // buffer as it was for more bytes to arrive.
    static std::optional<Request> takeRequest(QByteArray &buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line: with end at 50 and a length of 20, the request is complete at
        // 74 bytes.
        if (buffer.size() < end + 4 + length)
            return std::nullopt;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        return request;
    }

    void respond(QTcpSocket *socket)
    {
        // With two scripted answers, replies 0 and 1 take them in turn and reply 2 onwards repeats
        // the second. Without a script the answer is a success with empty data.
        const Answer answer = m_answers.isEmpty() ? Answer{200, R"({"code":0,"data":{}})", 0, false, {}}
                                                  : m_answers.value(m_replies, m_answers.last());
        // Counted before the silent check, so an unanswered request uses up its place in the
        // script too.
        ++m_replies;
        if (answer.silent)
            return;
        // The client may hang up during the delay and the socket is then deleted, so the answer
        // holds a guarded pointer.
        QPointer<QTcpSocket> target(socket);
        const bool keepOpen = m_keepOpen;
        auto send = [target, answer, keepOpen] {
            if (!target)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status)
                + " Scripted\r\n"
                  "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(answer.body.size()) + "\r\n" + answer.headers;
            if (!keepOpen)
                head += "Connection: close\r\n";
            target->write(head + "\r\n" + answer.body);
            // Closing this way still sends the bytes that were just queued.
            if (!keepOpen)
                target->disconnectFromHost();
        };
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, send);
        else
            send();
    }

    QTcpServer m_server;
    QList<Answer> m_answers;
    QList<Request> m_requests;
    int m_connections = 0;
    int m_replies = 0;
    bool m_keepOpen = false;
};
