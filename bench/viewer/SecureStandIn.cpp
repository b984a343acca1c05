#include "SecureStandIn.h"

#include "HostHandshake.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>

SecureStandIn::SecureStandIn()
    : m_identity(HostIdentity::loadOrCreate(m_dir.path()))
    , m_access(m_dir.filePath(QStringLiteral("host-password")), AccessCode([](quint32) { return 10u; }))
{
}

QString SecureStandIn::viewerDataDir() const
{
    QFile file(m_dir.filePath(QStringLiteral("trusted-hosts.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString address = QStringLiteral("127.0.0.1:%1").arg(serverPort());
        file.write(QJsonDocument(QJsonObject{{address, QString::fromLatin1(fingerprint().toHex())}}).toJson());
    }
    return m_dir.path();
}

void SecureStandIn::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto *handshake = new HostHandshake(m_identity, &m_access, HandshakeMessage::Offer::Status::Ready, socket);
    connect(handshake, &PeerHandshake::failed, socket, &QObject::deleteLater);
    connect(handshake, &PeerHandshake::succeeded, this, [this, socket] { emit viewerSecured(socket); });
    handshake->start(socket);
}
