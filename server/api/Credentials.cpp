/*
 * Wraps the libsodium calls for passwords, tokens and device secrets. Passwords get a slow salted
 * hash, tokens a fast digest.
 */
#include "Credentials.h"

#include <sodium.h>

namespace credentials {

bool initialise()
{
    // sodium_init() gives 1 when it has already run, so a repeated call counts as success too.
    return sodium_init() >= 0;
}

QString hashPassword(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {}; // out of memory: the caller refuses the registration
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray stored = hash.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    // Salt and cost are read from the stored string, so hashes made with other cost settings still
    // verify.
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

QByteArray newToken()
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray newDeviceSecret()
{
    QByteArray raw(32, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return raw;
}

QByteArray tokenDigest(const QByteArray &token)
{
    // No key or salt goes in: equal tokens must give equal digests, or a token could not be found
    // by its digest.
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char *>(token.constData()), quint64(token.size()), nullptr, 0);
    return digest;
}

} // namespace credentials
