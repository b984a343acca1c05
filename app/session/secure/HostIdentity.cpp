/*
 * Loads the host's key and certificate from two PEM files, or makes them, and hands them on as Qt
 * objects with their fingerprint. loadOrCreate() goes to create() when the key file is missing and
 * to load() when it reads well; both end in assemble(), or in failure(), which returns an object
 * holding only the error. OpenSSL does the parsing, checking and signing, and certifyAndStore()
 * serves both a new key and an old one whose certificate is gone. The key is the part that must
 * survive: a certificate can be made again without changing the fingerprint.
 */
#include "HostIdentity.h"

#include "OwnerOnlyFile.h"
#include "SecureLog.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

Q_LOGGING_CATEGORY(lcSecure, "tarvo.session.secure")

namespace {

// A larger file is reported as Unreadable; the bound also keeps readBio()'s conversion to int in
// range.
constexpr qsizetype kMaxFileSize = 64 * 1024;
constexpr int kSerialBits = 127;                // positive and at most 16 bytes, as RFC 5280 asks
constexpr long kBackdateSeconds = 24 * 60 * 60; // a viewer whose clock is behind still accepts it

template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

QByteArray memoryBytes(BIO *bio)
{
    // BIO_get_mem_data() lends a pointer into the BIO, so the bytes are copied before the caller
    // frees it.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

Bio readBio(const QByteArray &bytes)
{
    // The BIO reads from `bytes` without copying, so the array must outlive it.
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// Without a callback of its own, OpenSSL asks for the passphrase of an encrypted key on the
// terminal, where a desktop program would wait forever.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

// Null unless the PEM holds an EC key on P-256, which OpenSSL names prime256v1; a key of another
// type or curve ends as CorruptKey in load().
Key parseKey(const QByteArray &pem)
{
    Bio bio = readBio(pem);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    char group[32] = {};
    if (!key || !EVP_PKEY_is_a(key.get(), "EC") || !EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr)
        || qstrcmp(group, "prime256v1") != 0)
        return {};
    return key;
}

Certificate parseCertificate(const QByteArray &pem)
{
    Bio bio = readBio(pem);
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
}

QByteArray keyPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the key unencrypted in the PEM, so ownerOnly::write() has to keep
    // others out of the file.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return memoryBytes(bio.get());
}

QByteArray certificatePem(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    return memoryBytes(bio.get());
}

bool addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is its own issuer and subject here. The "hash" key identifier is computed
    // from the subject's public key, so that must be set before this is called.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1);
}

bool setRandomSerial(X509 *certificate)
{
    Bignum serial(BN_new());
    // DER integers are signed: 127 bits leave the top bit of the 16th byte clear, where 128 could
    // need a 17th byte to stay positive. The serial is written straight into the certificate's own
    // field.
    return serial && BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate));
}

bool setSubjectAndValidity(X509 *certificate)
{
    // This points into the certificate, so adding the entry changes it directly. The issuer is a
    // copy of the name and has to be set after the entry.
    X509_NAME *name = X509_get_subject_name(certificate);
    const auto *commonName = reinterpret_cast<const unsigned char *>("TARVO Remote host");
    // Pinning replaces any expiry check: RFC 5280's "no well-defined expiration date".
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, commonName, -1, -1, 0)
        && X509_set_issuer_name(certificate, name)
        && X509_gmtime_adj(X509_getm_notBefore(certificate), -kBackdateSeconds)
        && ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate), "99991231235959Z");
}

Certificate selfSigned(EVP_PKEY *key)
{
    Certificate certificate(X509_new());
    // Each step runs only if those before it succeeded. The signature comes last because it covers
    // all the other fields; X509_sign() returns its length, hence the comparison with 0.
    const bool made = certificate && X509_set_version(certificate.get(), X509_VERSION_3)
        && setRandomSerial(certificate.get()) && setSubjectAndValidity(certificate.get())
        && X509_set_pubkey(certificate.get(), key)
        && addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature")
        && addExtension(certificate.get(), NID_ext_key_usage, "serverAuth")
        && addExtension(certificate.get(), NID_subject_key_identifier, "hash")
        && X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    return made ? std::move(certificate) : Certificate();
}

QByteArray spkiSha256(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (size <= 0)
        return {};
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int digestSize = 0;
    const bool hashed = EVP_Digest(der, size_t(size), reinterpret_cast<unsigned char *>(digest.data()), &digestSize,
                                   EVP_sha256(), nullptr);
    OPENSSL_free(der);
    return hashed ? digest.left(int(digestSize)) : QByteArray();
}

QString openSslError()
{
    // Takes the oldest queued error and drops the rest, so that a later failure is not explained
    // by a stale one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL failure");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The certificate's PEM, written beside the key; empty, with `error` set, on failure.
QByteArray certifyAndStore(const QString &directory, EVP_PKEY *key, QString &error)
{
    Certificate certificate = selfSigned(key);
    if (!certificate) {
        error = QStringLiteral("cannot make the certificate: ") + openSslError();
        return {};
    }
    const QByteArray pem = certificatePem(certificate.get());
    error = ownerOnly::write(directory + QLatin1Char('/') + HostIdentity::certificateFileName, pem);
    return error.isEmpty() ? pem : QByteArray();
}

// Meant for a failed read that is not Missing: every status but Unsafe, even Ok, would come out as
// Unreadable.
HostIdentity::Error errorOf(ownerOnly::Status status)
{
    return status == ownerOnly::Status::Unsafe ? HostIdentity::Error::UnsafeFile : HostIdentity::Error::Unreadable;
}

} // namespace

HostIdentity HostIdentity::loadOrCreate(const QString &directory)
{
    const QString keyPath = directory + QLatin1Char('/') + keyFileName;
    const ownerOnly::Read keyFile = ownerOnly::read(keyPath, kMaxFileSize);
    if (keyFile.status == ownerOnly::Status::Missing)
        return create(directory);
    if (keyFile.status != ownerOnly::Status::Ok)
        return failure(errorOf(keyFile.status), keyFile.detail);
    return load(directory, keyFile.bytes);
}

HostIdentity HostIdentity::load(const QString &directory, const QByteArray &keyBytes)
{
    Key key = parseKey(keyBytes);
    if (!key)
        return failure(Error::CorruptKey,
                       directory + QLatin1Char('/') + keyFileName
                           + QStringLiteral(": no P-256 private key in PEM form"));
    const QString certificatePath = directory + QLatin1Char('/') + certificateFileName;
    const ownerOnly::Read certificateFile = ownerOnly::read(certificatePath, kMaxFileSize);
    // Only a missing certificate is made again. One that is unreadable, corrupt or for another key
    // is an error, even though the key itself was parsed.
    if (certificateFile.status == ownerOnly::Status::Missing) {
        QString failed;
        const QByteArray pem = certifyAndStore(directory, key.get(), failed);
        return pem.isEmpty() ? failure(Error::CannotCreate, failed) : assemble(keyBytes, pem, false);
    }
    if (certificateFile.status != ownerOnly::Status::Ok)
        return failure(errorOf(certificateFile.status), certificateFile.detail);

    Certificate certificate = parseCertificate(certificateFile.bytes);
    if (!certificate)
        return failure(Error::CorruptCertificate, certificatePath + QStringLiteral(": no certificate in PEM form"));
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        // The failed check leaves errors queued, which a later openSslError() would report as its
        // own.
        ERR_clear_error();
        return failure(Error::KeyMismatch, certificatePath + QStringLiteral(": certificate is for another key"));
    }
    return assemble(keyBytes, certificateFile.bytes, false);
}

HostIdentity HostIdentity::create(const QString &directory)
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        return failure(Error::CannotCreate, QStringLiteral("cannot make a P-256 key: ") + openSslError());
    const QByteArray pem = keyPem(key.get());
    // The key goes first: should the certificate not follow, the next run certifies the key
    // again instead of making a new one.
    if (QString failed = ownerOnly::write(directory + QLatin1Char('/') + keyFileName, pem); !failed.isEmpty())
        return failure(Error::CannotCreate, failed);
    QString failed;
    // A certificate left over from a lost key is replaced here.
    const QByteArray certificate = certifyAndStore(directory, key.get(), failed);
    return certificate.isEmpty() ? failure(Error::CannotCreate, failed) : assemble(pem, certificate, true);
}

HostIdentity HostIdentity::assemble(const QByteArray &keyBytes, const QByteArray &certificateBytes, bool isNew)
{
    HostIdentity identity;
    identity.m_key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    identity.m_certificate = QSslCertificate(certificateBytes, QSsl::Pem);
    // Computed from the certificate as Qt parsed it, so a certificate Qt rejects gives an empty
    // fingerprint and fails the test below.
    identity.m_fingerprint = fingerprintOf(identity.m_certificate);
    identity.m_new = isNew;
    if (identity.m_key.isNull() || identity.m_fingerprint.isEmpty())
        return failure(Error::CorruptKey, QStringLiteral("the TLS backend cannot take the key or certificate"));
    if (isNew)
        qCInfo(lcSecure) << "created host identity" << identity.fingerprintDisplay();
    return identity;
}

HostIdentity HostIdentity::failure(Error error, const QString &reason)
{
    HostIdentity identity;
    identity.m_error = error;
    identity.m_errorString = reason;
    qCWarning(lcSecure).noquote() << "host identity unusable:" << reason;
    return identity;
}

QByteArray HostIdentity::fingerprintOf(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509() moves the pointer it is given, hence a cursor of its own. A null certificate has
    // an empty DER form, which does not parse.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    Certificate parsed(d2i_X509(nullptr, &cursor, long(der.size())));
    return parsed ? spkiSha256(parsed.get()) : QByteArray();
}

QString HostIdentity::displayForm(const QByteArray &fingerprint)
{
    // Eight bytes give 16 digits, cut at 0, 4, 8 and 12: bytes 3f 9a 0c 1d 77 b2 e4 a5 become
    // "3F9A 0C1D 77B2 E4A5". An empty fingerprint gives an empty string.
    const QString digits = QString::fromLatin1(fingerprint.left(8).toHex().toUpper());
    QStringList groups;
    for (qsizetype i = 0; i < digits.size(); i += 4)
        groups.append(digits.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}
