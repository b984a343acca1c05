/*
 * Keeps a handful of settings in one INI file, opening a QSettings for every read and write so
 * that AppSettings itself holds nothing but the path. The on/off settings share readFlag() and
 * writeFlag(). The two numeric settings are range-checked both when stored and when read, since
 * the file can hold values the setters would refuse. Setters answer true only once the value has
 * been synced without error.
 */
#include "AppSettings.h"

#include "ControlMessage.h"
#include "DataDirectory.h"

#include <QSettings>

namespace {
const QString kMaxViewersKey = QStringLiteral("host/max_viewers");
const QString kP2pKey = QStringLiteral("viewer/p2p");
const QString kQualityKey = QStringLiteral("viewer/quality");

// Both ends count as valid. The getter and the setter share this test, so what one accepts the
// other does too.
bool isQualityLevel(int level)
{
    return level >= ControlMessage::kLowestQuality && level <= ControlMessage::kLosslessQuality;
}

const QString kPreviewsKey = QStringLiteral("host/previews");
const QString kClipboardKey = QStringLiteral("session/clipboard_sync");
const QString kFileTransferKey = QStringLiteral("session/file_transfer");

bool readFlag(const QString &filePath, const QString &key)
{
    // An empty path answers true before a QSettings is built, and a missing key falls back to true
    // as well, so a flag is off only when the file says so.
    return filePath.isEmpty() || QSettings(filePath, QSettings::IniFormat).value(key, true).toBool();
}

bool writeFlag(const QString &filePath, const QString &key, bool value)
{
    if (filePath.isEmpty())
        return false;
    QSettings settings(filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    // QSettings normally defers writing; syncing here makes the status below tell how this write
    // went.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
} // namespace

// The path may still end up empty when no data file path is to be had; every getter and setter
// tests for that before opening the file.
AppSettings::AppSettings(const QString &filePath)
    : m_filePath(filePath.isEmpty() ? tarvo::dataFilePath({}, QStringLiteral("settings.ini")) : filePath)
{
}

int AppSettings::maxViewers() const
{
    if (m_filePath.isEmpty())
        return kDefaultMaxViewers;
    bool ok = false;
    // `ok` is false for a missing key and for text that is no number. With the limit at 32, a
    // stored 32 is used, while 0, 33 or "many" give the default of 8.
    const int count = QSettings(m_filePath, QSettings::IniFormat).value(kMaxViewersKey).toInt(&ok);
    // A value edited by hand out of range counts as none.
    return ok && count >= 1 && count <= kMaxViewersLimit ? count : kDefaultMaxViewers;
}

bool AppSettings::setMaxViewers(int count)
{
    // Refused before the file is opened, so a value stored earlier stays as it was.
    if (m_filePath.isEmpty() || count < 1 || count > kMaxViewersLimit)
        return false;
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(kMaxViewersKey, count);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool AppSettings::p2pEnabled() const
{
    return readFlag(m_filePath, kP2pKey);
}

bool AppSettings::setP2pEnabled(bool enabled)
{
    return writeFlag(m_filePath, kP2pKey, enabled);
}

bool AppSettings::clipboardSyncEnabled() const
{
    return readFlag(m_filePath, kClipboardKey);
}

bool AppSettings::setClipboardSyncEnabled(bool enabled)
{
    return writeFlag(m_filePath, kClipboardKey, enabled);
}

bool AppSettings::fileTransferEnabled() const
{
    return readFlag(m_filePath, kFileTransferKey);
}

bool AppSettings::setFileTransferEnabled(bool enabled)
{
    return writeFlag(m_filePath, kFileTransferKey, enabled);
}

bool AppSettings::previewsEnabled() const
{
    return readFlag(m_filePath, kPreviewsKey);
}

bool AppSettings::setPreviewsEnabled(bool enabled)
{
    return writeFlag(m_filePath, kPreviewsKey, enabled);
}

int AppSettings::qualityLevel() const
{
    if (m_filePath.isEmpty())
        return ControlMessage::kDefaultQuality;
    bool ok = false;
    const int level = QSettings(m_filePath, QSettings::IniFormat).value(kQualityKey).toInt(&ok);
    // A missing, non-numeric or out-of-range level gives the default; the file is left as it is.
    return ok && isQualityLevel(level) ? level : ControlMessage::kDefaultQuality;
}

bool AppSettings::setQualityLevel(int level)
{
    if (m_filePath.isEmpty() || !isQualityLevel(level))
        return false;
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(kQualityKey, level);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
