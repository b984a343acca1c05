#pragma once

#include <QByteArray>
#include <QString>

// Password hashes and bearer tokens, on libsodium.
namespace credentials {

// Must succeed once before anything else here is used.
bool initialise();

// argon2id in libsodium's self-describing string form (salt and cost parameters included).
QString hashPassword(const QString &password);
bool verifyPassword(const QString &hash, const QString &password);

// 32 random bytes as unpadded Base64url: what the client holds.
QByteArray newToken();
// 32 random bytes that key a device's rendezvous datagrams; the server keeps them as they are,
// since it has to compute the same MAC the device does.
QByteArray newDeviceSecret();
// What the server keeps of a token: its 32-byte BLAKE2b digest.
QByteArray tokenDigest(const QByteArray &token);

} // namespace credentials
