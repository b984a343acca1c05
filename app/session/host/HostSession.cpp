#include "HostSession.h"

#include "AppSettings.h"
#include "AuthService.h"
#include "ClipboardBridge.h"
#include "DataDirectory.h"
#include "HostAccess.h"
#include "HostIdentity.h"
#include "HostLog.h"
#include "HostPresence.h"
#include "LocalAddress.h"
#include "RelayService.h"
#include "SharingServer.h"
#include "TransferBoard.h"
#include "ViewerLink.h"

#include <QHostInfo>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>

#include <stdexcept>

namespace {

QString dataDirOrEmpty()
{
    try {
        return tarvo::dataDir();
    } catch (const std::runtime_error &error) {
        qCWarning(lcHost, "no data directory: %s", error.what());
        return {};
    }
}

// Without a data directory there is nowhere to keep a password: an empty path stores nothing.
QString passwordFile()
{
    const QString dir = dataDirOrEmpty();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/host-password");
}

} // namespace

HostSession::HostSession(const QString &deviceId, int port, AuthService *auth, RelayService *relay, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_access(new HostAccess(passwordFile(), AccessCode(), AttemptLimiter(), this))
    , m_server(new SharingServer(port, this))
    , m_presence(new HostPresence(deviceId, auth, m_server, this))
    , m_clipboard(new ClipboardBridge(this))
    , m_transfers(new TransferBoard(this))
    , m_auth(auth)
    , m_relay(relay)
{
    m_presence->setPreviewsEnabled(AppSettings().previewsEnabled());
    connect(m_server, &SharingServer::viewerAccepted, m_clipboard,
            [this](ViewerLink *viewer) {
                m_clipboard->attach(viewer->clipboard());
                m_transfers->attach(viewer->files());
            });
}

HostSession::~HostSession() = default;

void HostSession::start()
{
    if (m_started)
        return;
    m_started = true;
    m_server->initCore();
    // Without a data directory there is no identity, and sharing says so instead of starting.
    const QString dataDir = dataDirOrEmpty();
    const HostIdentity identity = dataDir.isEmpty() ? HostIdentity() : HostIdentity::loadOrCreate(dataDir);
    if (!identity.isValid() || identity.fingerprint().isEmpty())
        qCWarning(lcHost).noquote() << "no host identity:" << identity.errorString();
    m_server->setSecurity(identity, m_access);
    applySettings();
    if (identity.isValid())
        m_presence->setFingerprint(identity.fingerprintHex());
    const LocalAddress::InterfaceAddresses interfaces = LocalAddress::systemInterfaces();
    if (std::optional<QString> address = LocalAddress::firstIpv4(interfaces))
        m_server->setLocalIp(*address);
    m_presence->setAddresses(LocalAddress::endpoints(interfaces, quint16(m_server->port())));
    if (m_relay)
        connect(m_relay, &RelayService::relayConnected, this, &HostSession::takeRelayConnection);
    m_server->startSharing();
    joinRendezvous();
    m_presence->startHeartbeat();
    m_presence->startFrameUpload();
    emit started();
}

// A bound host is reachable by its id from anywhere once it is registered with the rendezvous
// service, which runs beside the account backend unless the user named another server.
void HostSession::joinRendezvous()
{
    if (!m_relay || m_deviceId.isEmpty())
        return;
    m_relay->setDeviceId(m_deviceId);
    if (m_relay->hasConfiguredServer() || !m_auth) {
        m_relay->connectToServer();
        return;
    }
    const QString backendHost = QUrl(m_auth->serverUrl()).host();
    // An address is taken as it is: a lookup would ask the DNS for its name, and wait for it.
    if (const QHostAddress address(backendHost); address.protocol() == QAbstractSocket::IPv4Protocol) {
        m_relay->useBackendHost(address.toString());
        m_relay->connectToServer();
        return;
    }
    QHostInfo::lookupHost(backendHost, this, [this](const QHostInfo &info) {
        // The rendezvous socket speaks IPv4.
        const QList<QHostAddress> addresses = info.addresses();
        const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (ipv4 == addresses.end()) {
            qCWarning(lcHost).noquote() << "no IPv4 address for the rendezvous server" << info.hostName() << "-"
                                        << info.errorString();
            return;
        }
        m_relay->useBackendHost(ipv4->toString());
        m_relay->connectToServer();
    });
}

void HostSession::applySettings()
{
    // Viewers beyond a lowered cap keep their sessions; it holds for those who come next.
    m_server->setMaxViewers(AppSettings().maxViewers());
}

// A viewer that cannot reach this host directly comes through the relay; its connection is
// secured like any other, the host as TLS server.
void HostSession::takeRelayConnection(QSslSocket *socket)
{
    socket->setParent(m_server);
    m_server->admit(socket);
}
