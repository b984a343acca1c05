// Linux: the identifier is derived from the systemd/D-Bus machine id through a keyed hash
// with this application's own key, so the raw machine id never leaves the computer and other
// applications cannot link their identifiers to ours.
#include "MachineGuid.h"

#include <QFile>
#include <QStringList>

#include <sodium.h>

namespace tarvo {
namespace {

// Fixed application key of the keyed hash (32 bytes). Changing it changes every identifier.
constexpr char hashKey[] = "TARVO Remote machine identity v1";
static_assert(sizeof(hashKey) - 1 == crypto_auth_hmacsha256_KEYBYTES);

// TARVO_MACHINE_ID_SOURCE replaces the system files, so the unavailable case can be tried.
QStringList sources()
{
    const QString injected = qEnvironmentVariable("TARVO_MACHINE_ID_SOURCE");
    if (!injected.isEmpty())
        return {injected};
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

QString guidFromBytes(const QByteArray &bytes)
{
    const QString hex = QString::fromLatin1(bytes.left(16).toHex().toUpper());
    return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12);
}

} // namespace

QCoro::Task<std::optional<QString>> platformMachineGuid()
{
    if (sodium_init() < 0)
        co_return std::nullopt;
    for (const QString &path : sources()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray raw = file.readAll().trimmed();
        if (raw.isEmpty())
            continue;
        QByteArray digest(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
        crypto_auth_hmacsha256(reinterpret_cast<unsigned char *>(digest.data()),
                               reinterpret_cast<const unsigned char *>(raw.constData()), size_t(raw.size()),
                               reinterpret_cast<const unsigned char *>(hashKey));
        co_return guidFromBytes(digest);
    }
    co_return std::nullopt;
}

QString platformOsType()
{
    return QStringLiteral("linux");
}

} // namespace tarvo
