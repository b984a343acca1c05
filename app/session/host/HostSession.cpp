#include "HostSession.h"

#include "DataDirectory.h"
#include "HostAccess.h"
#include "HostIdentity.h"
#include "HostLog.h"
#include "HostPresence.h"
#include "LocalAddress.h"
#include "RelayService.h"
#include "SharingServer.h"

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

} // namespace

HostSession::HostSession(const QString &deviceId, int port, AuthService *auth, RelayService *relay, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_access(
          new HostAccess(dataDirOrEmpty() + QStringLiteral("/host-password"), AccessCode(), AttemptLimiter(), this))
    , m_server(new SharingServer(port, this))
    , m_presence(new HostPresence(deviceId, auth, m_server, this))
    , m_relay(relay)
{
}

HostSession::~HostSession() = default;

void HostSession::start()
{
    if (m_started)
        return;
    m_started = true;
    m_server->initCore();
    const QString dataDir = dataDirOrEmpty();
    const HostIdentity identity = HostIdentity::loadOrCreate(dataDir);
    if (!identity.isValid())
        qCWarning(lcHost).noquote() << "no host identity:" << identity.errorString();
    m_server->setSecurity(identity, m_access);
    if (std::optional<QString> address = LocalAddress::firstIpv4(LocalAddress::systemInterfaces()))
        m_server->setLocalIp(*address);
    if (m_relay && !m_deviceId.isEmpty())
        m_relay->setDeviceId(m_deviceId);
    m_server->startSharing();
    m_presence->startHeartbeat();
    m_presence->startFrameUpload();
    emit started();
}
