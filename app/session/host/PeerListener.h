#pragma once

#include <QTcpServer>

// The sharing port's listener: every accepted connection is a QSslSocket, still unencrypted,
// because the handshake speaks in the clear before it starts TLS on the same connection.
class PeerListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};
