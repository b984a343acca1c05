#pragma once

#include "HandshakeMessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The host's permanent password, the alternative to the one-time access code. Only an
// Argon2id verifier is kept (libsodium's crypto_pwhash_str with the interactive limits), in an
// owner-only file replaced in one step, so the password itself is never written anywhere.
//
// Passwords are compared in Unicode normalization form C, so the same text typed on two
// keyboards that compose accents differently is the same password.
class PermanentPassword
{
public:
    enum class Error {
        None,
        TooShort,    // fewer than kMinimumLength characters
        CannotHash,  // not enough memory for Argon2id
        CannotStore, // the file could not be written or removed
        Unreadable,  // the file is there but cannot be read
        UnsafeFile,  // the file is open to group or others: refused until set anew
        Corrupt,     // the file holds no Argon2id verifier
    };

    static constexpr int kMinimumLength = 8; // characters (code points), not bytes

    // What the peer link's password check uses in place of the password: the Argon2id output
    // inside the verifier and the settings that made it, which the host sends to the viewer so
    // that it derives the same key from the typed password.
    struct LinkSecret
    {
        HandshakeMessage::PasswordSettings settings;
        QByteArray key; // 32 bytes
    };

    // The most a host may ask a viewer to spend on deriving the key.
    static constexpr quint32 kMaxOpsLimit = 10;
    static constexpr quint32 kMaxMemLimitKiB = 256 * 1024;

    explicit PermanentPassword(const QString &filePath);

    // Stores the verifier of `password`, replacing any earlier one.
    Error set(const QString &password);
    // Whether `password` is the stored one; false when none is stored or the file is refused.
    bool verify(const QString &password) const;
    // Removes the stored password; none stored is no error.
    Error clear();

    bool isSet() const;
    // The stored verifier's secret; nothing when none is stored or the file is refused.
    std::optional<LinkSecret> linkSecret() const;

    // A verifier made in memory, for a password that is not to be stored.
    static std::optional<QByteArray> makeVerifier(const QString &password);
    // The secret inside a verifier; nothing when it is no Argon2id verifier of ours.
    static std::optional<LinkSecret> secretOf(const QByteArray &verifier);
    // The viewer's side: the key `password` gives under the host's settings. Nothing when the
    // settings exceed the bounds above or memory runs out.
    static std::optional<QByteArray> deriveKey(const QString &password,
                                               const HandshakeMessage::PasswordSettings &settings);
    // Why the stored file cannot be used: None when it can or when there is none.
    Error fileError() const;

private:
    struct Stored
    {
        Error error = Error::None;
        QByteArray verifier; // empty when none is stored
    };
    Stored load() const;

    QString m_filePath;
};
