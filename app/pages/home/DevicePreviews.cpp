/*
 * Polls the backend for device pictures and caches them by device id. New devices, activation and
 * the timer all lead to fetch, whose answer replaces the cached entry, drops it or leaves it
 * alone. previewChanged is emitted only after the cache has changed, so a slot can read the new
 * state through preview().
 */
#include "DevicePreviews.h"

#include "AuthService.h"

#include <QCoroTask>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPreviews, "tarvo.pages.home.previews")

DevicePreviews::DevicePreviews(AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
{
    m_timer.setInterval(kRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &DevicePreviews::refresh);
}

void DevicePreviews::setDevices(const QStringList &deviceIds)
{
    m_devices = deviceIds;
    // keys() returns a separate list, so drop can remove entries from the hash during the loop.
    for (const QString &id : m_previews.keys()) {
        if (!m_devices.contains(id))
            drop(id);
    }
    if (isActive())
        for (const QString &id : std::as_const(m_devices))
            if (!m_previews.contains(id))
                fetch(id); // a device that just came online is shown without waiting for the tick
}

void DevicePreviews::setActive(bool active)
{
    if (active == isActive())
        return;
    if (!active) {
        m_timer.stop();
        return;
    }
    // The first tick comes a full interval after the start, hence the immediate refresh.
    m_timer.start();
    refresh();
}

void DevicePreviews::refresh()
{
    if (!m_auth)
        return;
    m_auth->sendWatching(); // its answer changes nothing here
    for (const QString &id : std::as_const(m_devices))
        fetch(id);
}

void DevicePreviews::fetch(const QString &deviceId)
{
    if (!m_auth || m_fetching.contains(deviceId))
        return;
    // Held until the answer arrives, so ticks during a slow request skip this device.
    m_fetching.insert(deviceId);
    const QByteArray etag = m_previews.value(deviceId).etag;
    QCoro::connect(m_auth->fetchPreview(deviceId, etag), this,
                   [this, deviceId](const ServiceResult<DevicePreview> &result) {
                       // Cleared before any early return; otherwise the device would never be
                       // asked for again. setDevices may have removed the device meanwhile, and
                       // storing its answer would bring the dropped picture back.
                       m_fetching.remove(deviceId);
                       // A failed request keeps what is shown; the next tick asks again.
                       if (!result || !m_devices.contains(deviceId))
                           return;
                       const DevicePreview &answer = result.value();
                       if (answer.state == DevicePreview::State::None)
                           return drop(deviceId);
                       if (answer.state == DevicePreview::State::Unchanged)
                           return;
                       // Undecodable data leaves the old picture and its tag in place.
                       QImage image = QImage::fromData(answer.jpeg, "JPEG");
                       if (image.isNull()) {
                           qCDebug(lcPreviews, "a preview that is no picture was ignored");
                           return;
                       }
                       // A 1920x1080 picture becomes 320x180; one already within the limit is not
                       // enlarged.
                       if (qMax(image.width(), image.height()) > kThumbnailSide)
                           image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation);
                       m_previews.insert(deviceId, Preview{image, answer.takenAt, answer.etag});
                       emit previewChanged(deviceId);
                   });
}

void DevicePreviews::drop(const QString &deviceId)
{
    // remove() is false when nothing was held, so no signal is sent then.
    if (m_previews.remove(deviceId))
        emit previewChanged(deviceId);
}
