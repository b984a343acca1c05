/*
 * Reads the desktop's colour preference over D-Bus and turns it into a Brightness. start() sends
 * one asynchronous read and also listens for later changes; both answers go through
 * fromPortalValue() into setBrightness(), which emits only on a real change. A value pinned in the
 * environment is taken in the constructor and makes start() do nothing.
 */
#include "SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcColorScheme, "tarvo.ui.colorscheme")

namespace {
const char kService[] = "org.freedesktop.portal.Desktop";
const char kPath[] = "/org/freedesktop/portal/desktop";
const char kInterface[] = "org.freedesktop.portal.Settings";
const char kGroup[] = "org.freedesktop.appearance";
const char kKey[] = "color-scheme";

// Peels one variant layer a round and stops at the first plain value, so v(v(u)) holding 1 takes
// two rounds; a value nested deeper than four layers comes back still wrapped.
QVariant unwrap(QVariant value)
{
    // Read() answers v(v(u)) on some portal versions and v(u) on others.
    for (int depth = 0;
         depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent)
    : QObject(parent)
{
    // Set directly, without a signal, as nothing can be connected during construction; the owner
    // reads brightness() for the starting value.
    if (auto forced = forcedBrightness())
        m_brightness = *forced;
}

Brightness SystemColorScheme::fromPortalValue(const QVariant &value)
{
    const QVariant plain = unwrap(value);
    const QMetaType type = plain.metaType();
    const bool numeric = type == QMetaType::fromType<uint>() || type == QMetaType::fromType<int>()
        || type == QMetaType::fromType<uchar>() || type == QMetaType::fromType<qulonglong>()
        || type == QMetaType::fromType<qlonglong>();
    // The type is checked first because toLongLong() would also convert a string such as "1".
    if (numeric && plain.toLongLong() == 1)
        return Brightness::Dark;
    return Brightness::Light;
}

std::optional<Brightness> SystemColorScheme::forcedBrightness()
{
    const QByteArray forced = qgetenv("TARVO_THEME").trimmed().toLower();
    if (forced == "dark")
        return Brightness::Dark;
    if (forced == "light")
        return Brightness::Light;
    return std::nullopt;
}

void SystemColorScheme::start()
{
    if (forcedBrightness())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcColorScheme) << "no session bus; using the light scheme";
        return;
    }
    // Subscribed before the read is sent, so a change made while the read is under way is not
    // missed.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // Deleted later, not at once, because the watcher is still emitting the signal this lambda
        // handles.
        w->deleteLater();
        QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError()) {
            qCDebug(lcColorScheme) << "settings portal unavailable:" << reply.error().message();
            return;
        }
        setBrightness(fromPortalValue(reply.value()));
    });
}

void SystemColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal reports changes of other settings too, so both group and key must match.
    if (group == QLatin1String(kGroup) && key == QLatin1String(kKey))
        setBrightness(fromPortalValue(value.variant()));
}

void SystemColorScheme::setBrightness(Brightness brightness)
{
    // A first answer equal to the starting value therefore emits nothing.
    if (brightness == m_brightness)
        return;
    m_brightness = brightness;
    emit brightnessChanged(brightness);
}
