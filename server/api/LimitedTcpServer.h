#pragma once

#include "RequestMeter.h"

#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <optional>

class LibrarySocket;
class QSslSocket;
class RequestGuard;

// A listening socket whose every accepted connection is watched by a RequestGuard, so that no
// request larger than its path allows is ever buffered. The HTTP library is bound to it and
// sees each connection through a LibrarySocket. Connections beyond the caps (in all, and per
// client address group) are closed as soon as they are accepted, so that they are refused
// rather than left waiting. With TLS on, each connection is decrypted here, so the guard and
// the caps judge HTTPS requests exactly as plain ones, and a plain HTTP request sent to it is
// answered with a 400 that says so rather than closed without a word.
class LimitedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent = nullptr);

    // Connections open at once in all, at most; lowered to fit the descriptor limit.
    void setMaxConnections(int count) { m_maxConnections = count; }
    // Per client address group; trusted proxies carry many clients and are not capped.
    void setMaxPerAddress(int count, const QList<QHostAddress> &trustedProxies);

    // Serve TLS: each connection is handed to the library once its handshake has completed.
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }

    static constexpr int defaultMaxConnections = 1024;
    // Refused connections are logged as one line per this period, not one line each.
    static constexpr int refusalReportMilliseconds = 10 * 1000;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    bool admit(QTcpSocket *wire);
    void startTls(QSslSocket *wire, LibrarySocket *library, RequestGuard *guard);
    // Looks at the first bytes before the handshake: plain HTTP is answered with a 400.
    void sniff(QSslSocket *wire);
    void reportRefusals();

    RequestMeter::BodyLimit m_bodyLimit;
    std::optional<QSslConfiguration> m_tls;
    QHash<QString, int> m_openPerGroup;
    QList<QHostAddress> m_trustedProxies;
    int m_maxConnections = defaultMaxConnections;
    int m_maxPerAddress = 0;
    int m_open = 0;
    int m_refused = 0;
    QSet<QString> m_refusedGroups;
    QTimer m_refusalReport;
};
