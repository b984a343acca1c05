/*
 * Writes and reads the 24-byte greeting at fixed offsets shared by encode() and parse(), and draws
 * the nonce that makes each one fresh.
 */
#include "PeerGreeting.h"

#include <QtEndian>

#include <sodium.h>

namespace {

constexpr QByteArrayView kMagic = "TARVO";
constexpr qsizetype kRoleAt = 5;
constexpr qsizetype kVersionAt = 6;
constexpr qsizetype kNonceAt = 8;

} // namespace

PeerGreeting PeerGreeting::fresh(Role role)
{
    // Needed before randombytes_buf(). Repeated calls are harmless: 1 means already initialised,
    // and only a negative result is a failure.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    PeerGreeting greeting;
    greeting.role = role;
    greeting.nonce.resize(kNonceSize);
    randombytes_buf(greeting.nonce.data(), size_t(kNonceSize));
    return greeting;
}

QByteArray PeerGreeting::encode() const
{
    QByteArray bytes(kSize, '\0');
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    bytes[kRoleAt] = char(role);
    qToBigEndian(version, bytes.data() + kVersionAt);
    // A nonce shorter than 16 bytes leaves zeros behind it, and a longer one is cut, so the size
    // stays 24.
    std::copy_n(nonce.constData(), std::min(nonce.size(), kNonceSize), bytes.begin() + kNonceAt);
    return bytes;
}

PeerGreeting::Parse PeerGreeting::parse(QByteArrayView bytes, Role expected, PeerGreeting *out)
{
    if (bytes.size() < kSize || !bytes.startsWith(kMagic) || bytes.at(kRoleAt) != char(expected))
        return Parse::NotPeer;
    PeerGreeting greeting;
    greeting.role = expected;
    greeting.version = qFromBigEndian<quint16>(bytes.data() + kVersionAt);
    greeting.nonce = bytes.sliced(kNonceAt, kNonceSize).toByteArray();
    *out = greeting;
    return greeting.version == kVersion ? Parse::Ok : Parse::OtherVersion;
}
