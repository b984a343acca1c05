/*
 * Looks up and changes pins without keeping them in memory: each call reads the JSON file, and a
 * change writes the whole object back. Callers handle raw bytes, the file hex text.
 */
#include "TrustedHosts.h"

#include "DataDirectory.h"
#include "JsonFile.h"

namespace {
constexpr const char *kWhat = "trusted hosts";
}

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
    // A missing key reads as an empty string, hence empty bytes; "0aff" gives two bytes.
    return QByteArray::fromHex(JsonFile::read(m_filePath, kWhat).value(address).toString().toLatin1());
}

QList<TrustedHosts::Entry> TrustedHosts::entries() const
{
    const QJsonObject pins = JsonFile::read(m_filePath, kWhat);
    QList<Entry> out;
    for (auto it = pins.begin(); it != pins.end(); ++it)
        out.append({it.key(), QByteArray::fromHex(it.value().toString().toLatin1())});
    return out;
}

bool TrustedHosts::trust(const QString &address, const QByteArray &fingerprint)
{
    QJsonObject pins = JsonFile::read(m_filePath, kWhat);
    // Replaces the pin an address already has.
    pins.insert(address, QString::fromLatin1(fingerprint.toHex()));
    return JsonFile::write(m_filePath, pins, kWhat);
}

bool TrustedHosts::forget(const QString &address)
{
    QJsonObject pins = JsonFile::read(m_filePath, kWhat);
    // Removing an absent address is harmless, and the file is still rewritten.
    pins.remove(address);
    return JsonFile::write(m_filePath, pins, kWhat);
}
