#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

// A loopback TCP relay in front of the real backend that passes every request straight through
// and holds each answer back until the test releases it. It decides only *when* a real answer
// arrives, which is what the race tests need and what no real server does on demand. With
// holdRequests() it also holds each request until forward(), so that requests the client sent
// apart reach the backend together.
class HoldingProxy
{
public:
    explicit HoldingProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("holding proxy cannot listen on loopback");
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Connections in the order the client opened them (one per request).
    int count() const { return int(m_links.size()); }
    // True once the whole answer to connection `i` has come back from the backend.
    bool answered(int i) const
    {
        const Link *link = m_links.value(i).get();
        return link && (link->upstreamDone || isWholeAnswer(link->received));
    }
    // True once the client has read its answer and closed connection `i`.
    bool delivered(int i) const { return m_links.value(i) && m_links[i]->clientGone; }

    // From now on, each new connection's request waits for forward().
    void holdRequests() { m_holdRequests = true; }
    // Lets the request of connection `i` (held so far, or still to come) through to the backend.
    void forward(int i)
    {
        Link &link = *m_links[i];
        link.requestHeld = false;
        passRequest(link);
    }

    // Lets the answer of connection `i` (held so far, or still to come) through to the client.
    void release(int i)
    {
        Link &link = *m_links[i];
        link.held = false;
        flush(link);
    }

private:
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pendingAnswer;
        QByteArray received; // everything the backend sent, to tell when the answer is whole
        bool held = true;
        bool requestHeld = false;
        bool upstreamDone = false;
        bool clientGone = false;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto link = std::make_shared<Link>();
            link->client = client;
            link->upstream = new QTcpSocket(client);
            link->requestHeld = m_holdRequests;
            m_links.append(link);
            QTcpSocket *upstream = link->upstream;
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, link] { passRequest(*link); });
            QObject::connect(upstream, &QTcpSocket::connected, client, [this, link] { passRequest(*link); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [this, link] {
                const QByteArray bytes = link->upstream->readAll();
                link->received += bytes;
                link->pendingAnswer += bytes;
                flush(*link);
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [this, link] {
                link->upstreamDone = true;
                flush(*link);
            });
            QObject::connect(client, &QTcpSocket::disconnected, client, [link] { link->clientGone = true; });
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        }
    }

    // Headers and as many body bytes as Content-Length announces (the backend keeps the
    // connection open after answering, so its close cannot be waited for).
    static bool isWholeAnswer(const QByteArray &bytes)
    {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        for (const QByteArray &line : bytes.left(end).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                return bytes.size() >= end + 4 + line.mid(colon + 1).trimmed().toLongLong();
        }
        return false;
    }

    void passRequest(Link &link)
    {
        if (!link.requestHeld && link.client && link.upstream
            && link.upstream->state() == QAbstractSocket::ConnectedState)
            link.upstream->write(link.client->readAll());
    }

    void flush(Link &link)
    {
        if (link.held || !link.client)
            return;
        if (!link.pendingAnswer.isEmpty())
            link.client->write(std::exchange(link.pendingAnswer, {}));
        if (link.upstreamDone)
            link.client->disconnectFromHost();
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    bool m_holdRequests = false;
    QList<std::shared_ptr<Link>> m_links;
};
