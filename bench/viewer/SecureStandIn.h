#pragma once

#include "HostAccess.h"
#include "HostIdentity.h"

#include <QTcpServer>
#include <QTemporaryDir>

class QSslSocket;

// The secure side of a stand-in sharing host: a host identity in a temporary directory, an
// access code that stays the same, and a listener whose connections pass the host's handshake
// before viewerSecured() hands them out for the stream.
class SecureStandIn : public QTcpServer
{
    Q_OBJECT

public:
    SecureStandIn();

    QString code() const { return m_access.code(); }
    QByteArray fingerprint() const { return m_identity.fingerprint(); }
    // A viewer data directory whose trusted hosts pin this host at 127.0.0.1 on its port.
    QString viewerDataDir() const;

signals:
    void viewerSecured(QSslSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QTemporaryDir m_dir;
    HostIdentity m_identity;
    HostAccess m_access;
};
