#pragma once

#include "RequestMeter.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

// A listening socket whose every accepted connection is watched by a RequestGuard, so that no
// request larger than its path allows is ever buffered. The HTTP library is bound to it and
// sees each connection through a LibrarySocket. Connections beyond the caps (in all, and per
// client address group) are closed as soon as they are accepted, so that they are refused
// rather than left waiting.
class LimitedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    LimitedTcpServer(RequestMeter::BodyLimit bodyLimit, QObject *parent = nullptr);

    // Connections open at once in all, at most; lowered to fit the descriptor limit.
    void setMaxConnections(int count) { m_maxConnections = count; }
    // Per client address group; trusted proxies carry many clients and are not capped.
    void setMaxPerAddress(int count, const QList<QHostAddress> &trustedProxies);

    static constexpr int defaultMaxConnections = 1024;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    RequestMeter::BodyLimit m_bodyLimit;
    QHash<QString, int> m_openPerGroup;
    QList<QHostAddress> m_trustedProxies;
    int m_maxConnections = defaultMaxConnections;
    int m_maxPerAddress = 0;
    int m_open = 0;
};
