#include "AppSettings.h"

#include "DataDirectory.h"

#include <QSettings>

namespace {
const QString kMaxViewersKey = QStringLiteral("host/max_viewers");
const QString kP2pKey = QStringLiteral("viewer/p2p");
} // namespace

AppSettings::AppSettings(const QString &filePath)
    : m_filePath(filePath.isEmpty() ? tarvo::dataFilePath({}, QStringLiteral("settings.ini")) : filePath)
{
}

int AppSettings::maxViewers() const
{
    if (m_filePath.isEmpty())
        return kDefaultMaxViewers;
    bool ok = false;
    const int count = QSettings(m_filePath, QSettings::IniFormat).value(kMaxViewersKey).toInt(&ok);
    // A value edited by hand out of range counts as none.
    return ok && count >= 1 && count <= kMaxViewersLimit ? count : kDefaultMaxViewers;
}

bool AppSettings::setMaxViewers(int count)
{
    if (m_filePath.isEmpty() || count < 1 || count > kMaxViewersLimit)
        return false;
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(kMaxViewersKey, count);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool AppSettings::p2pEnabled() const
{
    if (m_filePath.isEmpty())
        return true;
    return QSettings(m_filePath, QSettings::IniFormat).value(kP2pKey, true).toBool();
}

bool AppSettings::setP2pEnabled(bool enabled)
{
    if (m_filePath.isEmpty())
        return false;
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(kP2pKey, enabled);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
