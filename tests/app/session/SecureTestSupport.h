#pragma once

// The secure side of a test host: a host identity in a temporary directory and who may enter,
// with an access code that changes on every renewal in a known order ("234567", "89ABCD", ...).
// A test viewer is given code() and fingerprint(), as a user reads them off the host screen.

#include "HostAccess.h"
#include "HostIdentity.h"
#include "TrustedHostsFile.h"

#include <QTemporaryDir>

class TestHostKeys
{
public:
    TestHostKeys()
        : m_identity(HostIdentity::loadOrCreate(m_dir.path()))
        , m_access(m_dir.filePath(QStringLiteral("host-password")),
                   AccessCode([next = quint32(0)](quint32 bound) mutable { return next++ % bound; }))
    {
    }

    const HostIdentity &identity() const { return m_identity; }
    HostAccess *access() { return &m_access; }
    QString code() const { return m_access.code(); }
    QByteArray fingerprint() const { return m_identity.fingerprint(); }
    // A viewer data directory whose trusted hosts pin this host at 127.0.0.1:port.
    QString viewerDataDir(quint16 port) const
    {
        writeTrustedHost(m_dir.filePath(QStringLiteral("trusted-hosts.json")), QStringLiteral("127.0.0.1:%1").arg(port),
                         fingerprint());
        return m_dir.path();
    }

private:
    QTemporaryDir m_dir;
    HostIdentity m_identity;
    HostAccess m_access;
};
