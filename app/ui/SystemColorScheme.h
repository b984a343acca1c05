#pragma once

#include "ColorScheme.h"

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

// Follows the desktop's light/dark preference through the settings portal on the session bus.
// Without a portal the preference is light. TARVO_THEME=light|dark pins it (screenshots, demos).
class SystemColorScheme : public QObject
{
    Q_OBJECT
public:
    explicit SystemColorScheme(QObject *parent = nullptr);

    Brightness brightness() const { return m_brightness; }

    // Asks the portal once and subscribes to its changes; the answer arrives as brightnessChanged.
    void start();

    // The portal's "color-scheme" value: 1 prefers dark, 2 prefers light, 0 or anything else has no
    // preference and means light. D-Bus may hand the number wrapped in variants; they are unwrapped.
    static Brightness fromPortalValue(const QVariant &value);
    // The pinned brightness from TARVO_THEME, if it names one.
    static std::optional<Brightness> forcedBrightness();

signals:
    void brightnessChanged(Brightness brightness);

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void setBrightness(Brightness brightness);

    Brightness m_brightness = Brightness::Light;
};
