#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class AuthService;
class QTimer;
class SharingServer;

// Keeps the backend told that this host is online and under which identity (a heartbeat at
// once and then every 30 s), and shows the account's other clients a preview of the screen,
// with the user's consent and only when it is of use: while sharing, with previews on, while
// the backend says a client of the account is looking, when the screen changed since the last
// upload, and at most once a second. While previews are offered the heartbeat comes every 5 s,
// so that a newly looking client is noticed soon. When sharing stops or previews are turned
// off, the backend is told to forget the stored preview. Nothing at all for an empty device id.
class HostPresence : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{30000};
    static constexpr std::chrono::milliseconds kWatchCheckInterval{5000};
    static constexpr std::chrono::milliseconds kUploadInterval{1000};

    // The previews come from `server`'s core.
    HostPresence(const QString &deviceId, AuthService *auth, SharingServer *server, QObject *parent = nullptr);

    // Replaces the periods; for tests that cannot wait 30 s. `watchCheck` is the heartbeat's
    // period while previews are offered.
    void setIntervals(std::chrono::milliseconds heartbeat, std::chrono::milliseconds upload,
                      std::chrono::milliseconds watchCheck = kWatchCheckInterval);

    // The host identity's fingerprint in hex, told with every heartbeat; before startHeartbeat().
    void setFingerprint(const QString &fingerprintHex) { m_fingerprint = fingerprintHex; }
    // Where the host listens on its own networks ("IP:port"), told with every heartbeat.
    void setAddresses(const QStringList &addresses) { m_addresses = addresses; }
    void startHeartbeat();
    // Offers previews from now on, as far as sharing, the switch and the watchers allow.
    void startFrameUpload();
    bool isRunning() const;

    // The user's consent ("设备预览"); on unless turned off. Off, nothing is uploaded and the
    // backend is told to forget what it holds.
    void setPreviewsEnabled(bool enabled);
    bool previewsEnabled() const { return m_enabled; }
    // Whether the backend last said that a client of the account is looking.
    bool isWatched() const { return m_watched; }
    // Sharing, consent and a device: previews may go out once someone looks.
    bool offersPreviews() const;

signals:
    void heartbeatAnswered(bool ok);
    // An upload was answered; `ok` when the backend took it.
    void previewUploaded(bool ok);
    // The backend was asked to forget the stored preview; `ok` when it confirmed.
    void previewDeleted(bool ok);

private:
    void sendHeartbeat();
    void requestPreview();
    void uploadFrame(const QByteArray &jpeg);
    void onUploadAnswered(bool ok, bool kept);
    void setWatched(bool watched);
    // Follows sharing, consent and watchers: the timers' periods, and the stored preview.
    void updateOffer();
    void deleteStoredPreview();

    QString m_deviceId;
    QString m_fingerprint;
    QStringList m_addresses;
    AuthService *m_auth;
    SharingServer *m_server;
    QTimer *m_heartbeatTimer;
    QTimer *m_uploadTimer;
    std::chrono::milliseconds m_heartbeatInterval = kHeartbeatInterval;
    std::chrono::milliseconds m_watchCheckInterval = kWatchCheckInterval;
    bool m_uploadStarted = false;
    bool m_enabled = true;
    bool m_watched = false;
    bool m_uploading = false;
    // The backend may hold a preview of ours: the last one it kept, or one still on its way.
    bool m_mayHoldPreview = false;
    QByteArray m_lastKept; // the bytes of the preview the backend keeps now, when known
};
