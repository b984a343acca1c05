/*
 * Two timers drive the exchange with the backend: one sends heartbeats, whose answers say whether
 * previews are wanted, the other asks the sharing server for pictures. A picture comes back
 * through previewReady to uploadFrame(), and the upload's answer updates the same watched flag as
 * a heartbeat's. updateOffer() fits both timers and the stored preview to the current state, so
 * code that changes this state sets its field first and then calls it.
 */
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
    connect(m_uploadTimer, &QTimer::timeout, this, &HostPresence::requestPreview);
    connect(m_server, &SharingServer::previewReady, this, &HostPresence::uploadFrame);
    connect(m_server, &SharingServer::stateChanged, this, &HostPresence::updateOffer);
}

void HostPresence::setIntervals(std::chrono::milliseconds heartbeat, std::chrono::milliseconds upload,
                                std::chrono::milliseconds watchCheck)
{
    m_heartbeatInterval = heartbeat;
    m_watchCheckInterval = watchCheck;
    m_uploadTimer->setInterval(upload);
    updateOffer();
}

bool HostPresence::isRunning() const
{
    return m_heartbeatTimer->isActive() || m_uploadTimer->isActive();
}

bool HostPresence::offersPreviews() const
{
    return m_uploadStarted && m_enabled && m_server->isSharing();
}

void HostPresence::startHeartbeat()
{
    if (m_deviceId.isEmpty() || !m_auth)
        return;
    // The timer first fires after a whole period, so one heartbeat is also sent by hand below.
    m_heartbeatTimer->start();
    updateOffer();
    sendHeartbeat();
}

void HostPresence::startFrameUpload()
{
    if (m_deviceId.isEmpty() || !m_auth)
        return;
    m_uploadStarted = true;
    // Without consent, whatever an earlier run left at the backend goes too.
    m_mayHoldPreview = !m_enabled;
    updateOffer();
}

void HostPresence::setPreviewsEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    updateOffer();
}

void HostPresence::updateOffer()
{
    const bool offering = offersPreviews();
    const auto heartbeat = offering ? m_watchCheckInterval : m_heartbeatInterval;
    // Only a running timer is restarted with the new period; an idle one just takes it over and
    // stays idle until startHeartbeat().
    if (m_heartbeatTimer->isActive() && m_heartbeatTimer->intervalAsDuration() != heartbeat)
        m_heartbeatTimer->start(heartbeat);
    else
        m_heartbeatTimer->setInterval(heartbeat);
    const bool uploading = offering && m_watched;
    // start() on a running timer would begin its period anew, and frequent state changes could
    // keep putting off the next picture.
    if (uploading && !m_uploadTimer->isActive())
        m_uploadTimer->start();
    else if (!uploading)
        m_uploadTimer->stop();
    if (!offering && m_mayHoldPreview)
        deleteStoredPreview();
}

void HostPresence::sendHeartbeat()
{
    QCoro::connect(m_auth->sendHeartbeat(m_deviceId, m_fingerprint, m_addresses), this,
                   [this](const ServiceResult<bool> &heartbeat) {
                       if (!heartbeat)
                           qCDebug(lcHost, "heartbeat not accepted");
                       // Only a backend that answers says that someone looks.
                       setWatched(heartbeat && heartbeat.value());
                       emit heartbeatAnswered(heartbeat.ok());
                   });
}

void HostPresence::setWatched(bool watched)
{
    if (m_watched == watched)
        return;
    qCDebug(lcHost, watched ? "the account is looking: previews wanted" : "nobody is looking: no previews");
    m_watched = watched;
    updateOffer();
}

void HostPresence::requestPreview()
{
    // One upload at a time: a slow backend is not sent a queue of pictures.
    if (m_uploading)
        return;
    // What the backend holds stays as long as the screen does; without one, any picture will do.
    m_server->requestPreview(!m_lastKept.isEmpty());
}

void HostPresence::uploadFrame(const QByteArray &jpeg)
{
    // The picture was requested earlier, and sharing, consent or the watcher may have gone since,
    // so everything is checked again here.
    if (jpeg.isEmpty() || jpeg == m_lastKept || m_uploading || !offersPreviews() || !m_watched)
        return;
    m_uploading = true;
    // Set before the answer is known: if sharing stops during the upload, updateOffer() already
    // asks for deletion, and onUploadAnswered() asks again should the picture have been kept after
    // all.
    m_mayHoldPreview = true;
    QCoro::connect(m_auth->uploadFrame(m_deviceId, jpeg), this, [this, jpeg](const ServiceResult<bool> &upload) {
        // Stored before onUploadAnswered(), which may delete the preview and must then find these
        // bytes to clear.
        m_lastKept = upload && upload.value() ? jpeg : QByteArray();
        onUploadAnswered(upload.ok(), upload && upload.value());
    });
}

void HostPresence::onUploadAnswered(bool ok, bool kept)
{
    m_uploading = false;
    emit previewUploaded(ok);
    // A picture not kept, a failed upload included, counts as nobody looking: uploads pause until
    // a heartbeat reports a watcher again.
    setWatched(kept);
    // Taken after sharing stopped or consent was withdrawn: it goes again at once.
    if (kept && !offersPreviews())
        deleteStoredPreview();
}

void HostPresence::deleteStoredPreview()
{
    // Cleared before the request goes out, so further updateOffer() calls do not send the same
    // deletion again.
    m_mayHoldPreview = false;
    m_lastKept.clear();
    QCoro::connect(m_auth->deletePreview(m_deviceId), this, [this](const ServiceResult<> &deleted) {
        if (!deleted)
            qCDebug(lcHost, "the backend did not confirm forgetting the preview");
        emit previewDeleted(deleted.ok());
    });
}
