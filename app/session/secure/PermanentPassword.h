#pragma once

#include <QString>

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

    explicit PermanentPassword(const QString &filePath);

    // Stores the verifier of `password`, replacing any earlier one.
    Error set(const QString &password);
    // Whether `password` is the stored one; false when none is stored or the file is refused.
    bool verify(const QString &password) const;
    // Removes the stored password; none stored is no error.
    Error clear();

    bool isSet() const;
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
