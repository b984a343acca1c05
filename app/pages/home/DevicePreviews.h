#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

class AuthService;

// The latest screen previews of the account's online devices, for the home screen's cards.
// While active (the device list is on screen) it tells the backend every few seconds that this
// client is looking, which is what makes sharing hosts upload, and asks for each online
// device's preview with the tag of the one it holds, so an unchanged picture costs no body.
// It holds pictures only of the devices it was last given, each scaled down to a thumbnail.
class DevicePreviews : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{5000};
    // The longer side of a kept picture, in pixels: twice a card's thumbnail, for dense screens.
    static constexpr int kThumbnailSide = 320;

    struct Preview
    {
        QImage image;
        QDateTime takenAt; // UTC; invalid when the backend did not say
        QByteArray etag;
    };

    explicit DevicePreviews(AuthService *auth, QObject *parent = nullptr);

    // The devices to show pictures of (online ones); the pictures of any other are dropped.
    void setDevices(const QStringList &deviceIds);
    // Looks now and then every kRefreshInterval while active; nothing at all while not.
    void setActive(bool active);
    bool isActive() const { return m_timer.isActive(); }
    void setInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }

    // The device's latest picture; null image when there is none.
    Preview preview(const QString &deviceId) const { return m_previews.value(deviceId); }

signals:
    // The device's picture appeared, changed or went away.
    void previewChanged(const QString &deviceId);

private:
    void refresh();
    void fetch(const QString &deviceId);
    void drop(const QString &deviceId);

    AuthService *m_auth;
    QTimer m_timer;
    QStringList m_devices;
    QHash<QString, Preview> m_previews;
    QSet<QString> m_fetching; // one request per device at a time
};
