#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The host's identity on the peer link: an ECDSA P-256 key and a self-signed certificate for
// it, the TLS server's credentials. Viewers pin the certificate by its fingerprint, the SHA-256
// of its DER SubjectPublicKeyInfo, so the fingerprint depends on the key alone and must stay
// the same from run to run.
//
// Both are PEM files in one directory, readable by their owner only. A file that group or
// others can open is refused, not repaired: whoever could read the key may have copied it,
// and quietly making a new key would break every viewer's pin, so the user has to decide.
class HostIdentity
{
public:
    enum class Error {
        None,
        CannotCreate,       // the key, the certificate or a file could not be made
        Unreadable,         // a file is there but cannot be read
        UnsafeFile,         // a file is open to group or others, or not a plain file of ours
        CorruptKey,         // the key file holds no P-256 private key
        CorruptCertificate, // the certificate file holds no certificate
        KeyMismatch,        // the certificate is for another key
    };

    static inline const QString keyFileName = QStringLiteral("host-key.pem");
    static inline const QString certificateFileName = QStringLiteral("host-cert.pem");

    // Loads the identity kept in `directory`; on first use creates it there. A key without
    // its certificate gets a new certificate for the same key, so its fingerprint stays.
    static HostIdentity loadOrCreate(const QString &directory);

    bool isValid() const { return m_error == Error::None; }
    Error error() const { return m_error; }
    // One English line naming the file and the reason; empty when valid.
    QString errorString() const { return m_errorString; }
    // Whether this call made a new key.
    bool isNew() const { return m_new; }

    QSslKey privateKey() const { return m_key; }
    QSslCertificate certificate() const { return m_certificate; }

    // 32 bytes.
    QByteArray fingerprint() const { return m_fingerprint; }
    // 64 lower-case hex digits.
    QString fingerprintHex() const { return QString::fromLatin1(m_fingerprint.toHex()); }
    // The short form people compare: "3F9A 0C1D 77B2 E4A5".
    QString fingerprintDisplay() const { return displayForm(m_fingerprint); }

    // SHA-256 of the certificate's DER SubjectPublicKeyInfo: what a viewer pins. Empty for a
    // null certificate.
    static QByteArray fingerprintOf(const QSslCertificate &certificate);
    // The first 16 hex digits of a fingerprint, upper case, in groups of four.
    static QString displayForm(const QByteArray &fingerprint);

private:
    static HostIdentity load(const QString &directory, const QByteArray &keyBytes);
    static HostIdentity create(const QString &directory);
    static HostIdentity assemble(const QByteArray &keyBytes, const QByteArray &certificateBytes, bool isNew);
    static HostIdentity failure(Error error, const QString &reason);

    Error m_error = Error::None;
    QString m_errorString;
    bool m_new = false;
    QSslKey m_key;
    QSslCertificate m_certificate;
    QByteArray m_fingerprint;
};
