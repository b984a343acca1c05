// The host's key and certificate: made once, kept owner-only, reloaded with the same
// fingerprint, refused with a clear error when damaged or exposed, and usable for TLS 1.3.
#include "HostIdentity.h"

#include <QtNetwork>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Breakage {
    KeyGarbage,
    KeyTruncated,
    KeyEncrypted,
    CertificateGarbage,
    CertificateOfAnotherKey,
    KeyOpenToOthers,
    CertificateOpenToGroup,
    KeySymbolicLink,
    KeyNamedPipe,
    KeyTooLarge,
    DirectoryIsAFile,
};

mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Reads only plain files: opening a named pipe would wait for a writer.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The same key under a passphrase, as the openssl command line writes it.
QByteArray encryptedKey(const QString &keyPath)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"pkcs8", "-topk8", "-v2", "aes-256-cbc", "-passout", "pass:secret", "-in", keyPath});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return {};
    return openssl.readAllStandardOutput();
}

// The SPKI digest the way an outsider computes it: the openssl command line.
QByteArray opensslSpkiSha256(const QString &certificatePath)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("openssl x509 -in \"$1\" -pubkey -noout"
                                " | openssl pkey -pubin -outform DER"
                                " | openssl dgst -sha256 -binary"),
                 QStringLiteral("sh"), certificatePath});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return {};
    return shell.readAllStandardOutput();
}

// Hands each connection to a TLS server socket with the given configuration.
class TlsListener : public QTcpServer
{
public:
    explicit TlsListener(const QSslConfiguration &configuration)
        : m_configuration(configuration)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        m_socket = std::make_unique<QSslSocket>();
        m_socket->setSslConfiguration(m_configuration);
        m_socket->setSocketDescriptor(descriptor);
        m_socket->startServerEncryption();
    }

private:
    QSslConfiguration m_configuration;
    std::unique_ptr<QSslSocket> m_socket;
};

} // namespace

Q_DECLARE_METATYPE(Breakage)
Q_DECLARE_METATYPE(HostIdentity::Error)

class TestHostIdentity : public QObject
{
    Q_OBJECT

private slots:
    void createdOnceThenReloaded();
    void filesAreOwnerOnly();
    void fingerprintIsTheSpkiDigest();
    void displayForm_data();
    void displayForm();
    void keyWithoutCertificateKeepsItsFingerprint();
    void damagedOrExposedFilesAreRefused_data();
    void damagedOrExposedFilesAreRefused();
    void servesTls13WithItsCertificate();
};

void TestHostIdentity::createdOnceThenReloaded()
{
    QTemporaryDir dir;
    const HostIdentity first = HostIdentity::loadOrCreate(dir.path() + "/identity");
    QVERIFY2(first.isValid(), qPrintable(first.errorString()));
    QVERIFY(first.isNew());
    QCOMPARE(first.fingerprint().size(), 32);

    const HostIdentity again = HostIdentity::loadOrCreate(dir.path() + "/identity");
    QVERIFY2(again.isValid(), qPrintable(again.errorString()));
    QVERIFY(!again.isNew());
    QCOMPARE(again.fingerprint(), first.fingerprint());
    QCOMPARE(again.certificate(), first.certificate());
    QCOMPARE(again.privateKey().toDer(), first.privateKey().toDer());
}

void TestHostIdentity::filesAreOwnerOnly()
{
    QTemporaryDir dir;
    QVERIFY(HostIdentity::loadOrCreate(dir.path()).isValid());
    QCOMPARE(modeOf(dir.path() + '/' + HostIdentity::keyFileName), mode_t(0600));
    QCOMPARE(modeOf(dir.path() + '/' + HostIdentity::certificateFileName), mode_t(0600));
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({HostIdentity::certificateFileName, HostIdentity::keyFileName}));
}

void TestHostIdentity::fingerprintIsTheSpkiDigest()
{
    QTemporaryDir dir;
    const HostIdentity identity = HostIdentity::loadOrCreate(dir.path());
    QVERIFY(identity.isValid());
    const QByteArray spki = identity.certificate().publicKey().toDer();
    QCOMPARE(identity.fingerprint().toHex(), QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toHex());
    QCOMPARE(identity.fingerprint().toHex(),
             opensslSpkiSha256(dir.path() + '/' + HostIdentity::certificateFileName).toHex());
    QCOMPARE(HostIdentity::fingerprintOf(identity.certificate()), identity.fingerprint());
    QCOMPARE(identity.fingerprintHex(), QString::fromLatin1(identity.fingerprint().toHex()));
    QCOMPARE(identity.fingerprintDisplay(), HostIdentity::displayForm(identity.fingerprint()));
}

void TestHostIdentity::displayForm_data()
{
    QTest::addColumn<QByteArray>("fingerprint");
    QTest::addColumn<QString>("display");
    QTest::newRow("first eight bytes") << QByteArray::fromHex("3f9a0c1d77b2e4a5" + QByteArray(48, 'e'))
                                       << "3F9A 0C1D 77B2 E4A5";
    QTest::newRow("leading zeros kept") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
                                        << "0001 0203 0405 0607";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestHostIdentity::displayForm()
{
    QFETCH(QByteArray, fingerprint);
    QFETCH(QString, display);
    QCOMPARE(HostIdentity::displayForm(fingerprint), display);
}

void TestHostIdentity::keyWithoutCertificateKeepsItsFingerprint()
{
    QTemporaryDir dir;
    const HostIdentity first = HostIdentity::loadOrCreate(dir.path());
    const QString certificatePath = dir.path() + '/' + HostIdentity::certificateFileName;
    QVERIFY(QFile::remove(certificatePath));

    const HostIdentity again = HostIdentity::loadOrCreate(dir.path());
    QVERIFY2(again.isValid(), qPrintable(again.errorString()));
    QVERIFY(!again.isNew());
    QCOMPARE(again.fingerprint(), first.fingerprint());
    QCOMPARE(modeOf(certificatePath), mode_t(0600));
}

void TestHostIdentity::damagedOrExposedFilesAreRefused_data()
{
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<HostIdentity::Error>("error");
    QTest::addColumn<QString>("named"); // the file the error names
    using E = HostIdentity::Error;
    const QString key = HostIdentity::keyFileName;
    const QString certificate = HostIdentity::certificateFileName;
    QTest::newRow("key garbage") << Breakage::KeyGarbage << E::CorruptKey << key;
    QTest::newRow("key truncated") << Breakage::KeyTruncated << E::CorruptKey << key;
    QTest::newRow("key under a passphrase") << Breakage::KeyEncrypted << E::CorruptKey << key;
    QTest::newRow("certificate garbage") << Breakage::CertificateGarbage << E::CorruptCertificate << certificate;
    QTest::newRow("certificate of another key") << Breakage::CertificateOfAnotherKey << E::KeyMismatch << certificate;
    QTest::newRow("key open to others") << Breakage::KeyOpenToOthers << E::UnsafeFile << key;
    QTest::newRow("certificate open to group") << Breakage::CertificateOpenToGroup << E::UnsafeFile << certificate;
    QTest::newRow("key is a symbolic link") << Breakage::KeySymbolicLink << E::UnsafeFile << key;
    QTest::newRow("key is a named pipe") << Breakage::KeyNamedPipe << E::UnsafeFile << key;
    QTest::newRow("key too large") << Breakage::KeyTooLarge << E::Unreadable << key;
    QTest::newRow("directory is a file") << Breakage::DirectoryIsAFile << E::Unreadable << key;
}

void TestHostIdentity::damagedOrExposedFilesAreRefused()
{
    QFETCH(Breakage, breakage);
    QFETCH(HostIdentity::Error, error);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QString directory = dir.path() + "/identity";
    QVERIFY(HostIdentity::loadOrCreate(directory).isValid());
    const QString keyPath = directory + '/' + HostIdentity::keyFileName;
    const QString certificatePath = directory + '/' + HostIdentity::certificateFileName;
    const QByteArray keyPem = readFile(keyPath);

    switch (breakage) {
    case Breakage::KeyGarbage:
        writeFile(keyPath, "not a key at all");
        break;
    case Breakage::KeyTruncated:
        writeFile(keyPath, keyPem.left(keyPem.size() / 2));
        break;
    case Breakage::KeyEncrypted: {
        const QByteArray encrypted = encryptedKey(keyPath);
        QVERIFY(encrypted.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
        writeFile(keyPath, encrypted);
        break;
    }
    case Breakage::CertificateGarbage:
        writeFile(certificatePath, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
        break;
    case Breakage::CertificateOfAnotherKey: {
        QTemporaryDir other;
        QVERIFY(HostIdentity::loadOrCreate(other.path()).isValid());
        writeFile(certificatePath, readFile(other.path() + '/' + HostIdentity::certificateFileName));
        break;
    }
    case Breakage::KeyOpenToOthers:
        QCOMPARE(::chmod(QFile::encodeName(keyPath).constData(), 0644), 0);
        break;
    case Breakage::CertificateOpenToGroup:
        QCOMPARE(::chmod(QFile::encodeName(certificatePath).constData(), 0640), 0);
        break;
    case Breakage::KeySymbolicLink:
        QVERIFY(QFile::rename(keyPath, directory + "/elsewhere.pem"));
        QVERIFY(QFile::link(directory + "/elsewhere.pem", keyPath));
        break;
    case Breakage::KeyNamedPipe:
        QVERIFY(QFile::remove(keyPath));
        QCOMPARE(::mkfifo(QFile::encodeName(keyPath).constData(), 0600), 0);
        break;
    case Breakage::KeyTooLarge:
        writeFile(keyPath, keyPem + QByteArray(70000, '\n'));
        break;
    case Breakage::DirectoryIsAFile:
        directory = dir.path() + "/plain";
        writeFile(directory, "a file where the directory should be");
        break;
    }
    const QByteArray keyBefore = readFile(keyPath);

    const HostIdentity identity = HostIdentity::loadOrCreate(directory);
    QVERIFY(!identity.isValid());
    QCOMPARE(identity.error(), error);
    QVERIFY2(identity.errorString().contains(named), qPrintable(identity.errorString()));
    QVERIFY(identity.fingerprint().isEmpty());
    QVERIFY(identity.privateKey().isNull());
    // Whatever was there is left for the user to look at, never replaced by a new key.
    QCOMPARE(readFile(keyPath), keyBefore);
}

void TestHostIdentity::servesTls13WithItsCertificate()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    const HostIdentity identity = HostIdentity::loadOrCreate(dir.path());
    QVERIFY(identity.isValid());

    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setProtocol(QSsl::TlsV1_3);
    serverConfig.setLocalCertificate(identity.certificate());
    serverConfig.setPrivateKey(identity.privateKey());
    TlsListener listener(serverConfig);
    QVERIFY(listener.listen(QHostAddress::LocalHost));

    QSslSocket client;
    QSslConfiguration clientConfig = client.sslConfiguration();
    clientConfig.setProtocol(QSsl::TlsV1_3);
    client.setSslConfiguration(clientConfig);
    // A pinning viewer: the self-signed certificate is accepted only for its fingerprint.
    connect(&client, &QSslSocket::sslErrors, &client, [&](const QList<QSslError> &errors) {
        if (HostIdentity::fingerprintOf(client.peerCertificate()) == identity.fingerprint())
            client.ignoreSslErrors(errors);
    });
    QSignalSpy clientEncrypted(&client, &QSslSocket::encrypted);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());

    QVERIFY(clientEncrypted.wait(30000));
    QCOMPARE(client.sessionProtocol(), QSsl::TlsV1_3);
    QCOMPARE(HostIdentity::fingerprintOf(client.peerCertificate()), identity.fingerprint());
}

QTEST_GUILESS_MAIN(TestHostIdentity)
#include "test_host_identity.moc"
