#include "PermanentPassword.h"

#include "OwnerOnlyFile.h"
#include "SecureLog.h"

#include <sodium.h>

namespace {

const QByteArray verifierPrefix = QByteArrayLiteral("$argon2id$");

// Bytes of the password as both sides hash them: UTF-8 of normalization form C.
QByteArray passwordBytes(const QString &password)
{
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), size_t(secret.size()));
}

bool isVerifier(const QByteArray &text)
{
    return text.startsWith(verifierPrefix) && text.size() < qsizetype(crypto_pwhash_STRBYTES);
}

} // namespace

PermanentPassword::PermanentPassword(const QString &filePath)
    : m_filePath(filePath)
{
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
}

PermanentPassword::Error PermanentPassword::set(const QString &password)
{
    if (password.normalized(QString::NormalizationForm_C).toUcs4().size() < kMinimumLength)
        return Error::TooShort;
    QByteArray bytes = passwordBytes(password);
    char verifier[crypto_pwhash_STRBYTES];
    const int hashed = crypto_pwhash_str_alg(verifier, bytes.constData(), quint64(bytes.size()),
                                             crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                             crypto_pwhash_ALG_ARGON2ID13);
    wipe(bytes);
    if (hashed != 0)
        return Error::CannotHash;
    if (QString failed = ownerOnly::write(m_filePath, QByteArray(verifier) + '\n'); !failed.isEmpty()) {
        qCWarning(lcSecure).noquote() << "cannot store the permanent password:" << failed;
        return Error::CannotStore;
    }
    return Error::None;
}

bool PermanentPassword::verify(const QString &password) const
{
    const Stored stored = load();
    if (stored.verifier.isEmpty())
        return false;
    QByteArray bytes = passwordBytes(password);
    const bool matches = crypto_pwhash_str_verify(stored.verifier.constData(), bytes.constData(), quint64(bytes.size()))
        == 0;
    wipe(bytes);
    return matches;
}

PermanentPassword::Error PermanentPassword::clear()
{
    if (QString failed = ownerOnly::remove(m_filePath); !failed.isEmpty()) {
        qCWarning(lcSecure).noquote() << "cannot remove the permanent password:" << failed;
        return Error::CannotStore;
    }
    return Error::None;
}

bool PermanentPassword::isSet() const
{
    return !load().verifier.isEmpty();
}

PermanentPassword::Error PermanentPassword::fileError() const
{
    return load().error;
}

PermanentPassword::Stored PermanentPassword::load() const
{
    const ownerOnly::Read file = ownerOnly::read(m_filePath, crypto_pwhash_STRBYTES + 2);
    switch (file.status) {
    case ownerOnly::Status::Missing:
        return {};
    case ownerOnly::Status::Unsafe:
        qCWarning(lcSecure).noquote() << "refusing the permanent password file:" << file.detail;
        return {Error::UnsafeFile, {}};
    case ownerOnly::Status::Unreadable:
        qCWarning(lcSecure).noquote() << "cannot read the permanent password file:" << file.detail;
        return {Error::Unreadable, {}};
    case ownerOnly::Status::Ok:
        break;
    }
    const QByteArray verifier = file.bytes.trimmed();
    if (!isVerifier(verifier)) {
        qCWarning(lcSecure).noquote() << m_filePath << "holds no Argon2id verifier";
        return {Error::Corrupt, {}};
    }
    return {Error::None, verifier};
}
