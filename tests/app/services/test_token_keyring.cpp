// Token sealing with a Secret Service present: the key goes to the keyring, not to a file.
#include "ServicesTestSupport.h"
#include "TokenProtector.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <qt6keychain/keychain.h>

class TestTokenKeyring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyGoesToKeyring();
};

void TestTokenKeyring::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QFAIL("needs the private D-Bus session of tests/with-keyring.sh");
}

void TestTokenKeyring::keyGoesToKeyring()
{
    ScratchHome home;
    auto protector = TokenProtector::create();
    const QByteArray sealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("keyring-token"))));
    QVERIFY(!sealed.contains("keyring-token"));
    QVERIFY(!QFile::exists(home.file("session.key")));

    QKeychain::ReadPasswordJob job(QStringLiteral("TARVO Remote"));
    job.setAutoDelete(false);
    job.setKey(QStringLiteral("session-key"));
    job.start();
    QCoro::waitFor(qCoro(&job, &QKeychain::Job::finished));
    QCOMPARE(job.error(), QKeychain::NoError);
    QCOMPARE(job.binaryData().size(), 32);

    // A second protector (a later run) finds the same key in the keyring.
    auto later = TokenProtector::create();
    QCOMPARE(QCoro::waitFor(later->unprotect(sealed)), std::optional<QByteArray>("keyring-token"));
    valueOrFail(QCoro::waitFor(later->protect(QByteArray("again"))));
    QVERIFY(!QFile::exists(home.file("session.key")));
}

QTEST_GUILESS_MAIN(TestTokenKeyring)
#include "test_token_keyring.moc"
