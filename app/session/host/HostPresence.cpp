#include "HostPresence.h"

#include "AuthService.h"
#include "HostLog.h"
#include "SharingServer.h"

#include <QCoroTask>
#include <QTimer>

HostPresence::HostPresence(const QString &deviceId, AuthService *auth, SharingServer *server, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_auth(auth)
    , m_server(server)
    , m_heartbeatTimer(new QTimer(this))
    , m_uploadTimer(new QTimer(this))
{
    m_heartbeatTimer->setInterval(kHeartbeatInterval);
    m_uploadTimer->setInterval(kUploadInterval);
    connect(m_heartbeatTimer, &QTimer::timeout, this, &HostPresence::sendHeartbeat);
    connect(m_uploadTimer, &QTimer::timeout, m_server, &SharingServer::requestPreview);
    connect(m_server, &SharingServer::previewReady, this, &HostPresence::uploadFrame);
}

void HostPresence::setIntervals(std::chrono::milliseconds heartbeat, std::chrono::milliseconds upload)
{
    m_heartbeatTimer->setInterval(heartbeat);
    m_uploadTimer->setInterval(upload);
}

bool HostPresence::isRunning() const
{
    return m_heartbeatTimer->isActive() || m_uploadTimer->isActive();
}

void HostPresence::startHeartbeat()
{
    if (m_deviceId.isEmpty() || !m_auth)
        return;
    m_heartbeatTimer->start();
    sendHeartbeat();
}

void HostPresence::startFrameUpload()
{
    if (m_deviceId.isEmpty() || !m_auth)
        return;
    m_uploadTimer->start();
}

void HostPresence::sendHeartbeat()
{
    QCoro::connect(m_auth->sendHeartbeat(m_deviceId, m_fingerprint, m_addresses), this,
                   [this](const ServiceResult<> &heartbeat) {
                       if (!heartbeat)
                           qCDebug(lcHost, "heartbeat not accepted");
                       emit heartbeatAnswered(heartbeat.ok());
                   });
}

void HostPresence::uploadFrame(const QByteArray &jpeg)
{
    if (jpeg.isEmpty() || !m_uploadTimer->isActive())
        return;
    QCoro::connect(m_auth->uploadFrame(m_deviceId, jpeg), this,
                   [this](const ServiceResult<> &upload) { emit previewUploaded(upload.ok()); });
}
