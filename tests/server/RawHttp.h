#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QSslSocket>

// One HTTP/1.1 connection to the server written byte by byte, from a chosen loopback source
// address, in the clear or over TLS: for what QNetworkAccessManager will not do (pipelining,
// malformed heads, slow clients, several client addresses).
class RawHttp
{
public:
    explicit RawHttp(quint16 port, const QString &source = QStringLiteral("127.0.0.1"));

    bool open();
    // Connects and completes a TLS handshake, taking whatever certificate the server shows.
    bool openTls();
    QTcpSocket &socket() { return m_socket; }
    void send(const QByteArray &bytes);

    // The next whole response (head and Content-Length body); "" when the connection closed
    // or nothing came within the time.
    QByteArray readResponse(int timeoutMs = 15000);
    // Whether the server closes the connection within the time.
    bool waitForClose(int timeoutMs);
    // Sends `first`, then one byte every `intervalMs`, until the server closes the connection
    // (a slow client); returns what the server answered before closing, "" when it did not close.
    QByteArray dripUntilClosed(const QByteArray &first, int intervalMs, int timeoutMs);

    static QByteArray request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                              const QString &token = {}, const QByteArray &extraHeaders = {});
    static QByteArray post(const QString &path, const QJsonObject &body, const QString &token = {},
                           const QByteArray &extraHeaders = {});
    static int status(const QByteArray &response);
    static QJsonObject envelope(const QByteArray &response);

private:
    // The length of the first whole response in m_received; -1 while incomplete.
    qsizetype completeLength() const;

    QSslSocket m_socket;
    quint16 m_port;
    QString m_source;
    QByteArray m_received;
};
