// The account service against the real tarvo_server serving HTTPS with a self-signed
// certificate made here: refused while the certificate is not trusted, working once it is.
#include "BackendTestSupport.h"
#include "TestServer.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

class TestBackendTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // In this order: the first runs before the certificate is trusted.
    void untrustedCertificateRefused();
    void trustedCertificateWorks();

private:
    QCoro::Task<ServiceResult<>> signUp(const QString &name);

    QTemporaryDir m_keys;
    TestServer m_server;
    ScratchHome m_home;
    QString m_refusal; // what the untrusted attempt said
};

void TestBackendTls::initTestCase()
{
    leaveDesktopSession();
    QProcess openssl;
    // The address has to stand in subjectAltName because the client connects by IP and checks it
    // against the certificate, trusted or not. With -nodes the key has no passphrase to ask for.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   m_keys.filePath("key.pem"), "-out", m_keys.filePath("cert.pem")});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
             qPrintable(QString::fromUtf8(openssl.readAllStandardError())));
    QVERIFY2(m_server.start({QStringLiteral("--tls-cert"), m_keys.filePath("cert.pem"), QStringLiteral("--tls-key"),
                             m_keys.filePath("key.pem")}),
             qPrintable(m_server.log()));
    // Over plain HTTP the certificate would play no part in either slot.
    QVERIFY(m_server.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
}

void TestBackendTls::cleanupTestCase()
{
    m_server.stop();
}

// The coroutine frame owns `auth` until the reply is in. `name` is only a reference, so callers
// wait within the same expression that creates the string.
QCoro::Task<ServiceResult<>> TestBackendTls::signUp(const QString &name)
{
    AuthService auth;
    auth.setServerUrl(m_server.baseUrl());
    co_return co_await auth.registerUser(name, QString(), QStringLiteral("password1"));
}

void TestBackendTls::untrustedCertificateRefused()
{
    const ServiceResult<> refused = QCoro::waitFor(signUp(QStringLiteral("mallory")));
    QVERIFY(!refused.ok());
    // Asking for "SSL" in the text rules out other failures, such as a server that cannot be
    // reached.
    QVERIFY2(refused.message().contains(QStringLiteral("SSL")), qPrintable(refused.message()));
    m_refusal = refused.message();
    QVERIFY(m_home.read("session.json").isEmpty());
}

void TestBackendTls::trustedCertificateWorks()
{
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(m_keys.filePath("cert.pem"));
    // fromPath() reports an unreadable file as an empty list, not as an error.
    QCOMPARE(ours.size(), 1);
    trusting.addCaCertificates(ours);
    // Set before the service is created, so its connections start out from the trusting
    // configuration.
    QSslConfiguration::setDefaultConfiguration(trusting);

    AuthService auth;
    auth.setServerUrl(m_server.baseUrl());
    const ServiceResult<> registered = QCoro::waitFor(
        auth.registerUser(QStringLiteral("dave"), QString(), QStringLiteral("password1")));
    QVERIFY2(registered.ok(), qPrintable(registered.message()));
    QVERIFY(auth.isLoggedIn());
    const ServiceResult<QList<QJsonObject>> devices = QCoro::waitFor(auth.listDevices());
    QVERIFY(devices.ok());
    QVERIFY(devices.value().isEmpty());
    // The name taken over HTTPS is taken: the second attempt reaches the server and is refused.
    const ServiceResult<> again = QCoro::waitFor(signUp(QStringLiteral("dave")));
    QVERIFY(!again.ok());
    QVERIFY2(again.message() != m_refusal, qPrintable(again.message()));
}

QTEST_GUILESS_MAIN(TestBackendTls)
#include "test_backend_tls.moc"
