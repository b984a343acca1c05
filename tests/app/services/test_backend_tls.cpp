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
    QCoro::Task<std::pair<bool, QString>> signUp(const QString &name);

    QTemporaryDir m_keys;
    TestServer m_server;
    ScratchHome m_home;
    QString m_refusal; // what the untrusted attempt said
};

void TestBackendTls::initTestCase()
{
    leaveDesktopSession();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                   m_keys.filePath("key.pem"), "-out", m_keys.filePath("cert.pem")});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
             qPrintable(QString::fromUtf8(openssl.readAllStandardError())));
    QVERIFY2(m_server.start({QStringLiteral("--tls-cert"), m_keys.filePath("cert.pem"), QStringLiteral("--tls-key"),
                             m_keys.filePath("key.pem")}),
             qPrintable(m_server.log()));
    QVERIFY(m_server.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
}

void TestBackendTls::cleanupTestCase()
{
    m_server.stop();
}

QCoro::Task<std::pair<bool, QString>> TestBackendTls::signUp(const QString &name)
{
    AuthService auth;
    auth.setServerUrl(m_server.baseUrl());
    co_return co_await auth.registerUser(name, QString(), QStringLiteral("password1"));
}

void TestBackendTls::untrustedCertificateRefused()
{
    const auto [ok, message] = QCoro::waitFor(signUp(QStringLiteral("mallory")));
    QVERIFY(!ok);
    QVERIFY2(message.contains(QStringLiteral("SSL")), qPrintable(message));
    m_refusal = message;
    QVERIFY(m_home.read("session.json").isEmpty());
}

void TestBackendTls::trustedCertificateWorks()
{
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> ours = QSslCertificate::fromPath(m_keys.filePath("cert.pem"));
    QCOMPARE(ours.size(), 1);
    trusting.addCaCertificates(ours);
    QSslConfiguration::setDefaultConfiguration(trusting);

    AuthService auth;
    auth.setServerUrl(m_server.baseUrl());
    const auto [ok, message] = QCoro::waitFor(
        auth.registerUser(QStringLiteral("dave"), QString(), QStringLiteral("password1")));
    QVERIFY2(ok, qPrintable(message));
    QVERIFY(auth.isLoggedIn());
    const auto [listed, devices] = QCoro::waitFor(auth.listDevices());
    QVERIFY(listed);
    QVERIFY(devices.isEmpty());
    // The name taken over HTTPS is taken: the second attempt reaches the server and is refused.
    const auto again = QCoro::waitFor(signUp(QStringLiteral("dave")));
    QVERIFY(!again.first);
    QVERIFY2(again.second != m_refusal, qPrintable(again.second));
}

QTEST_GUILESS_MAIN(TestBackendTls)
#include "test_backend_tls.moc"
