#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class AuthService;
class QTimer;
class SharingServer;

// Keeps the backend told that this host is online, under which identity, and what its screen
// looks like: a heartbeat at once and then every 30 s, a preview JPEG every second. Runs for as long as it exists,
// sharing or not, and does nothing at all for an empty device id. Answers are not waited for:
// a slow backend may have several uploads in flight.
class HostPresence : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{30000};
    static constexpr std::chrono::milliseconds kUploadInterval{1000};

    // The previews come from `server`'s core.
    HostPresence(const QString &deviceId, AuthService *auth, SharingServer *server, QObject *parent = nullptr);

    // Replaces the periods before start(); for tests that cannot wait 30 s.
    void setIntervals(std::chrono::milliseconds heartbeat, std::chrono::milliseconds upload);

    // The host identity's fingerprint in hex, told with every heartbeat; before startHeartbeat().
    void setFingerprint(const QString &fingerprintHex) { m_fingerprint = fingerprintHex; }
    // Where the host listens on its own networks ("IP:port"), told with every heartbeat.
    void setAddresses(const QStringList &addresses) { m_addresses = addresses; }
    void startHeartbeat();
    void startFrameUpload();
    bool isRunning() const;

signals:
    void heartbeatAnswered(bool ok);
    void previewUploaded(bool ok);

private:
    void sendHeartbeat();
    void uploadFrame(const QByteArray &jpeg);

    QString m_deviceId;
    QString m_fingerprint;
    QStringList m_addresses;
    AuthService *m_auth;
    SharingServer *m_server;
    QTimer *m_heartbeatTimer;
    QTimer *m_uploadTimer;
};
