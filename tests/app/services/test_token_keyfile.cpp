// Token sealing where no Secret Service answers: the key lives in an owner-only key file.
#include "ServicesTestSupport.h"
#include "TokenProtector.h"

#include <QCoroTask>

#include <sys/stat.h>

// The first protect() in a fresh ScratchHome creates session.key, and later calls read it again.
// Sealed text is laid out as 24 bytes of nonce, 16 of tag, then the cipher text, which the damage
// offsets below rely on.
class TestTokenKeyFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { leaveDesktopSession(); }

    void sealsWithOwnerOnlyKeyFile();
    void rejectsDamagedSealedText_data();
    void rejectsDamagedSealedText();
    void distrustsLooseKeyFile();
    void unobtainableKeyIsReported_data();
    void unobtainableKeyIsReported();
};

void TestTokenKeyFile::sealsWithOwnerOnlyKeyFile()
{
    ScratchHome home;
    auto protector = TokenProtector::create();
    const QByteArray sealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("token-1"))));
    QVERIFY(!sealed.contains("token-1"));

    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(home.file("session.key")).constData(), &st), 0);
    // The mask drops the file type bits, so that only the permissions are compared.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(32));
    const QByteArray key = home.read("session.key");

    // The same key serves every later token; each sealing uses a fresh nonce.
    const QByteArray again = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("token-1"))));
    QVERIFY(again != sealed);
    QCOMPARE(home.read("session.key"), key);

    // A separate protector has had no key handed to it, so opening both texts shows that the key
    // file alone is enough.
    auto other = TokenProtector::create();
    QCOMPARE(QCoro::waitFor(other->unprotect(sealed)), std::optional<QByteArray>("token-1"));
    QCOMPARE(QCoro::waitFor(other->unprotect(again)), std::optional<QByteArray>("token-1"));
    // An empty token is sealed too and yields just nonce and tag, 40 bytes.
    QCOMPARE(valueOrFail(QCoro::waitFor(other->protect(QByteArray()))).size(), 24 + 16);
}

void TestTokenKeyFile::rejectsDamagedSealedText_data()
{
    QTest::addColumn<int>("flipAt");
    QTest::addColumn<int>("truncateTo");
    // Offsets follow the layout: 3 lies in the nonce (0 to 23), 30 in the tag (24 to 39) and 41 in
    // the cipher text, which for the 7 bytes of "token-2" runs from 40 to 46. A -1 switches that
    // kind of damage off.
    QTest::newRow("nonce bit") << 3 << -1;
    QTest::newRow("tag bit") << 30 << -1;
    QTest::newRow("cipher bit") << 41 << -1;
    // One byte short of the 40 that even an empty token needs, so there is nothing to open.
    QTest::newRow("truncated below nonce and tag") << -1 << 39;
    QTest::newRow("empty") << -1 << 0;
}

void TestTokenKeyFile::rejectsDamagedSealedText()
{
    QFETCH(int, flipAt);
    QFETCH(int, truncateTo);
    ScratchHome home;
    auto protector = TokenProtector::create();
    QByteArray sealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("token-2"))));
    // The text opens while intact, so the refusal below can only come from the damage.
    QVERIFY(QCoro::waitFor(protector->unprotect(sealed)).has_value());
    if (flipAt >= 0)
        sealed[flipAt] = char(sealed[flipAt] ^ 0x01);
    if (truncateTo >= 0)
        sealed.truncate(truncateTo);
    QVERIFY(!QCoro::waitFor(protector->unprotect(sealed)).has_value());
}

// A key file others can read may have leaked: it opens nothing and the next sealing replaces it.
void TestTokenKeyFile::distrustsLooseKeyFile()
{
    ScratchHome home;
    auto protector = TokenProtector::create();
    const QByteArray sealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("token-3"))));
    const QByteArray oldKey = home.read("session.key");
    // The mode is loosened under a protector that has already used the key, so the file must be
    // checked on later calls too, not just on the first.
    QCOMPARE(::chmod(QFile::encodeName(home.file("session.key")).constData(), 0644), 0);

    QVERIFY(!QCoro::waitFor(protector->unprotect(sealed)).has_value());
    const QByteArray resealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("token-3"))));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(home.file("session.key")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Tightening the mode of the old file would not do: the key itself has to be new, and text
    // sealed with the old one is lost.
    QVERIFY(home.read("session.key") != oldKey);
    QCOMPARE(QCoro::waitFor(protector->unprotect(resealed)), std::optional<QByteArray>("token-3"));
}

void TestTokenKeyFile::unobtainableKeyIsReported_data()
{
    QTest::addColumn<bool>("rootIsPlainFile");
    QTest::newRow("key file's name taken by a folder") << false;
    QTest::newRow("data directory cannot be made") << true;
}

// No key can be had: sealing answers with a failure that names the path at fault.
void TestTokenKeyFile::unobtainableKeyIsReported()
{
    QFETCH(bool, rootIsPlainFile);
    ScratchHome home;
    QTemporaryDir scratch;
    QString culprit = home.file("session.key");
    if (rootIsPlainFile) {
        culprit = scratch.filePath("plain-file");
        QFile blocker(culprit);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // APPDATA comes first in the choice of data directory, and no folder can be made beneath a
        // plain file.
        qputenv("APPDATA", culprit.toUtf8());
    } else {
        // The folder is given a child so that it is not empty and cannot simply be replaced by a
        // file of that name.
        QVERIFY(QDir(home.dataDir()).mkpath("session.key/blocked"));
    }
    auto protector = TokenProtector::create();
    const ServiceResult<QByteArray> sealed = QCoro::waitFor(protector->protect(QByteArray("token-4")));
    QVERIFY(!sealed.ok());
    QVERIFY2(sealed.message().contains(culprit), qPrintable(sealed.message()));
}

QTEST_GUILESS_MAIN(TestTokenKeyFile)
#include "test_token_keyfile.moc"
