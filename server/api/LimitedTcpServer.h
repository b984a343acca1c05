#pragma once

#include "RequestMeter.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

class RequestGuard;

// A listening socket whose every accepted connection is watched by a RequestGuard, so that no
// request larger than its path allows is ever buffered. The HTTP library is bound to it.
class LimitedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent = nullptr);

    // Call after the HTTP library has been bound to this server.
    void libraryBound();

    // Serve TLS: each connection is handed to the library once its handshake has completed.
    void setTls(const QSslConfiguration &configuration) { m_tls = configuration; }

    // Connections open at once; more are closed as soon as they are accepted.
    static constexpr int maxConnections = 1024;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void startTls(qintptr socketDescriptor);

    RequestMeter::BodyLimit m_bodyLimit;
    std::optional<QSslConfiguration> m_tls;
    QList<QPointer<RequestGuard>> m_justAccepted;
    int m_open = 0;
};
