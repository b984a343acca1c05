#include "TrustedHosts.h"

#include "DataDirectory.h"
#include "SessionLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

QJsonObject readPins(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    try {
        return QJsonDocument::fromJson(tarvo::readWholeFile(path)).object();
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot read the trusted hosts: %s", error.what());
        return {};
    }
}

bool writePins(const QString &path, const QJsonObject &pins)
{
    try {
        tarvo::writeWholeFile(path, QJsonDocument(pins).toJson());
        return true;
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot store the trusted hosts: %s", error.what());
        return false;
    }
}

} // namespace

TrustedHosts::TrustedHosts(const QString &filePath)
    : m_filePath(filePath)
{
}

QString TrustedHosts::pathIn(const QString &directory)
{
    return tarvo::dataFilePath(directory, fileName);
}

QByteArray TrustedHosts::fingerprintFor(const QString &address) const
{
    return QByteArray::fromHex(readPins(m_filePath).value(address).toString().toLatin1());
}

QList<TrustedHosts::Entry> TrustedHosts::entries() const
{
    const QJsonObject pins = readPins(m_filePath);
    QList<Entry> out;
    for (auto it = pins.begin(); it != pins.end(); ++it)
        out.append({it.key(), QByteArray::fromHex(it.value().toString().toLatin1())});
    return out;
}

bool TrustedHosts::trust(const QString &address, const QByteArray &fingerprint)
{
    QJsonObject pins = readPins(m_filePath);
    pins.insert(address, QString::fromLatin1(fingerprint.toHex()));
    return writePins(m_filePath, pins);
}

bool TrustedHosts::forget(const QString &address)
{
    QJsonObject pins = readPins(m_filePath);
    pins.remove(address);
    return writePins(m_filePath, pins);
}
