// The session file between runs: restore, logout and the data directory's location.
#include "AuthService.h"
#include "DataDirectory.h"
#include "ServicesTestSupport.h"
#include "TokenProtector.h"

#include <QCoroTask>
#include <QSignalSpy>

#include <sodium.h>

namespace {

// restore() tests isNull() rather than isEmpty(), so this means no file is written; QByteArray("")
// would write an empty file instead.
const QByteArray noFile; // a null array: the case has no session file at all

// An invalid QVariant stands for a token that has no value. It differs from QVariant(""), which is
// a token that is present but empty, and restore() tells the two apart with isValid().
QVariant absent()
{
    return QVariant();
}

} // namespace

// The tests run a real AuthService against files in a ScratchHome made at the start of each case,
// so no session state passes from one to the next. The coroutines are driven to their end with
// QCoro::waitFor() before anything is compared.
class TestSessionStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { leaveDesktopSession(); }

    void restore_data();
    void restore();
    void restoreLeavesRetiredUrlInFile();
    void restoreSealedToken();
    void restoreTokenSealedElsewhere();
    void restoreReadsUserRecord();
    void logout_data();
    void logout();
    void dataDirChoice_data();
    void dataDirChoice();
};

// The fields are taken in the order token, user, server_url, and a field of the wrong type stops
// the restore there. What was taken before it stays, what follows is not read, and changed() is
// not emitted. A new row has to fit that order.
void TestSessionStore::restore_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("notified");
    QTest::addColumn<QVariant>("token");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("serverUrl");

    const QString def = AuthService::defaultServerUrl();
    QTest::newRow("no file") << noFile << false << absent() << false << def;
    QTest::newRow("clear-text token") << QByteArray(R"({"token":"abc","user":null,"server_url":"http://h:1"})") << true
                                      << QVariant("abc") << true << "http://h:1";
    // Having a token and being logged in are separate: an empty token is stored, yet isLoggedIn()
    // is false.
    QTest::newRow("empty token") << QByteArray(R"({"token":"","user":null,"server_url":"http://h:1"})") << true
                                 << QVariant("") << false << "http://h:1";
    // Null is a valid way to say there is no token, so the address is still restored and the
    // change is announced.
    QTest::newRow("null token") << QByteArray(R"({"token":null,"user":null,"server_url":"http://h:1"})") << true
                                << absent() << false << "http://h:1";
    QTest::newRow("not JSON") << QByteArray("{token: abc") << false << absent() << false << def;
    QTest::newRow("not an object") << QByteArray(R"(["abc"])") << false << absent() << false << def;
    QTest::newRow("numeric token") << QByteArray(R"({"token":7,"server_url":"http://h:1"})") << false << absent()
                                   << false << def;
    // The token was already taken when the user record turned out malformed.
    QTest::newRow("user not an object") << QByteArray(R"({"token":"abc","user":[1],"server_url":"http://h:1"})")
                                        << false << QVariant("abc") << true << def;
    // Token and user pass before the number 5 stops the restore: the session is logged in, but on
    // the default address and without a signal.
    QTest::newRow("numeric url") << QByteArray(R"({"token":"abc","user":null,"server_url":5})") << false
                                 << QVariant("abc") << true << def;
    // Trimming leaves nothing, which counts as no address rather than as an error, so the signal
    // still comes.
    QTest::newRow("whitespace url") << QByteArray(R"({"token":"abc","user":null,"server_url":"   "})") << true
                                    << QVariant("abc") << true << def;
    QTest::newRow("no url key") << QByteArray(R"({"token":"abc","user":null})") << true << QVariant("abc") << true
                                << def;
    // The \t is a JSON escape inside a raw string and becomes a tab only when parsed. Blanks go at
    // both ends, while the trailing slash is kept.
    QTest::newRow("padded url") << QByteArray(R"({"token":"abc","user":null,"server_url":" \thttp://h:1/ "})") << true
                                << QVariant("abc") << true << "http://h:1/";
    QTest::newRow("retired host") << QByteArray(
        R"({"token":"abc","user":null,"server_url":"https://legacy-api.tarvo.example"})")
                                  << true << QVariant("abc") << true << def;
    // The check for a retired host is case-sensitive, so this address passes unchanged. The row
    // also leaves out the user key, which is accepted like null.
    QTest::newRow("marker case differs") << QByteArray(
        R"({"token":"abc","server_url":"https://LEGACY-API.tarvo.example"})")
                                         << true << QVariant("abc") << true << "https://LEGACY-API.tarvo.example";
    QTest::newRow("non-ASCII token") << QByteArray(R"({"token":"tök","server_url":"http://h:1"})") << true
                                     << QVariant(QStringLiteral("tök")) << true << "http://h:1";
}

void TestSessionStore::restore()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, notified);
    QFETCH(QVariant, token);
    QFETCH(bool, loggedIn);
    QFETCH(QString, serverUrl);

    ScratchHome home;
    if (!file.isNull())
        home.write("session.json", file);
    AuthService auth;
    // The spy has to be attached before the restore, because the signal is emitted while that
    // runs.
    QSignalSpy changes(&auth, &AuthService::changed);
    QCoro::waitFor(auth.restoreSession());

    // The count is exact: a restore that announced token, user and address separately would fail
    // here.
    QCOMPARE(changes.count(), notified ? 1 : 0);
    // Presence is compared first, and a failed QCOMPARE leaves the function, so the dereference
    // below never meets an empty optional.
    QCOMPARE(auth.token().has_value(), token.isValid());
    if (token.isValid())
        QCOMPARE(*auth.token(), token.toString());
    QCOMPARE(auth.isLoggedIn(), loggedIn);
    QCOMPARE(auth.serverUrl(), serverUrl);
    // Restoring only reads. Even when the address was trimmed or replaced in memory, the bytes on
    // disk stay the same.
    if (!file.isNull())
        QCOMPARE(home.read("session.json"), file);
}

void TestSessionStore::restoreLeavesRetiredUrlInFile()
{
    ScratchHome home;
    // Leading and trailing blanks, a subdomain and another ending than in the table's row: the
    // retired host is recognised by a part of the address, not by the whole text.
    const QByteArray file = R"({"token":null,"user":null,"server_url":" https://old.legacy-api.tarvo.net "})";
    home.write("session.json", file);
    AuthService auth;
    // Moves the service off its default first, so that finding the default afterwards proves the
    // restore set it.
    auth.setServerUrl("http://elsewhere:9");
    QCoro::waitFor(auth.restoreSession());
    QCOMPARE(auth.serverUrl(), AuthService::defaultServerUrl());
    QCOMPARE(home.read("session.json"), file);
}

void TestSessionStore::restoreSealedToken()
{
    ScratchHome home;
    auto protector = TokenProtector::create();
    const QByteArray sealed = valueOrFail(QCoro::waitFor(protector->protect(QByteArray("sëcret-token"))));
    QVERIFY(!sealed.contains("sëcret-token"));
    // Sealed bytes are arbitrary binary, which a JSON string cannot hold, so the file carries them
    // as base64. The service has to undo both layers.
    home.write("session.json", R"({"token":")" + sealed.toBase64() + R"(","user":null,"server_url":"x"})");

    AuthService auth;
    QCoro::waitFor(auth.restoreSession());
    // The ë takes two bytes in UTF-8, so this also checks that the opened bytes are decoded as
    // UTF-8.
    QCOMPARE(auth.token(), std::optional<QString>(QStringLiteral("sëcret-token")));
}

// A file from another account or machine: the text cannot be opened and is taken as it is.
void TestSessionStore::restoreTokenSealedElsewhere()
{
    // 64 bytes are more than the 24 of nonce and 16 of tag that sealing adds, so the text is not
    // turned down for its length alone.
    QByteArray foreign(64, Qt::Uninitialized);
    randombytes_buf(foreign.data(), size_t(foreign.size()));
    const QString text = QString::fromLatin1(foreign.toBase64());

    ScratchHome home;
    // Sealing something makes the key exist, so opening the foreign text fails because the key
    // does not fit, not because there is none.
    valueOrFail(QCoro::waitFor(TokenProtector::create()->protect(QByteArray("creates this home's key"))));
    home.write("session.json", R"({"token":")" + text.toLatin1() + R"(","user":null,"server_url":"x"})");
    AuthService auth;
    QCoro::waitFor(auth.restoreSession());
    QCOMPARE(auth.token(), std::optional<QString>(text));
}

void TestSessionStore::restoreReadsUserRecord()
{
    ScratchHome home;
    home.write(
        "session.json",
        R"({"token":"t","user":{"username":"李雷","quota":{"used":1,"quota":3,"unlimited":false}},"server_url":"x"})");
    AuthService auth;
    QCoro::waitFor(auth.restoreSession());
    QCOMPARE(auth.username(), QStringLiteral("李雷"));
    QVERIFY(auth.quota().has_value());
    QCOMPARE(auth.quota()->value("quota").toInt(), 3);

    // A second restore on the same service replaces the user record as a whole: the name and quota
    // from the first file must not linger beside the new email.
    home.write("session.json", R"({"token":"t","user":{"email":"a@b"},"server_url":"x"})");
    QCoro::waitFor(auth.restoreSession());
    QCOMPARE(auth.username(), QString());
    QVERIFY(!auth.quota().has_value());
    QCOMPARE(auth.user()->value("email").toString(), QStringLiteral("a@b"));
}

void TestSessionStore::logout_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::newRow("session file present") << true;
    QTest::newRow("no session file") << false;
}

void TestSessionStore::logout()
{
    QFETCH(bool, withFile);
    ScratchHome home;
    home.write("session.json", R"({"token":"abc","user":{"username":"u"},"server_url":"http://h:1"})");
    home.write("machine_id", "ID-1");
    AuthService auth;
    QCoro::waitFor(auth.restoreSession());
    QVERIFY(auth.isLoggedIn());
    // The file goes only after the restore, so the service is logged in from memory and logout()
    // finds nothing to delete, which must not count as a failure.
    if (!withFile)
        QVERIFY(QFile::remove(home.file("session.json")));

    // Attached after the restore, so only the signal from logout() is counted.
    QSignalSpy changes(&auth, &AuthService::changed);
    QCoro::waitFor(auth.logout());
    QCOMPARE(changes.count(), 1);
    QVERIFY(!auth.token().has_value());
    QVERIFY(!auth.user().has_value());
    QCOMPARE(auth.username(), QString());
    // Logging out forgets the token and the user but keeps the address for the next login.
    QCOMPARE(auth.serverUrl(), QStringLiteral("http://h:1"));
    QVERIFY(!QFile::exists(home.file("session.json")));
    // Only the session file is removed; the machine's id in the same directory outlives the login.
    QCOMPARE(home.read("machine_id"), QByteArray("ID-1"));

    // Nothing left to restore: the state stays logged out and nobody is told.
    QCoro::waitFor(auth.restoreSession());
    QCOMPARE(changes.count(), 1);
    QVERIFY(!auth.isLoggedIn());
}

// The rows fix the precedence APPDATA, HOME, USERPROFILE, then the working directory, with an
// empty variable passed over like an unset one.
void TestSessionStore::dataDirChoice_data()
{
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("userProfile");
    QTest::addColumn<QString>("expectedRoot");

    // "-" leaves the variable unset; "cwd" is the working directory.
    QTest::newRow("none set") << "-"
                              << "-"
                              << "-"
                              << "cwd";
    QTest::newRow("USERPROFILE") << "-"
                                 << "-"
                                 << "P"
                                 << "P";
    QTest::newRow("HOME") << "-"
                          << "H"
                          << "-"
                          << "H";
    QTest::newRow("HOME over USERPROFILE") << "-"
                                           << "H"
                                           << "P"
                                           << "H";
    QTest::newRow("APPDATA") << "A"
                             << "-"
                             << "-"
                             << "A";
    QTest::newRow("APPDATA over USERPROFILE") << "A"
                                              << "-"
                                              << "P"
                                              << "A";
    QTest::newRow("APPDATA over HOME") << "A"
                                       << "H"
                                       << "-"
                                       << "A";
    QTest::newRow("APPDATA over all") << "A"
                                      << "H"
                                      << "P"
                                      << "A";
    QTest::newRow("empty APPDATA counts as unset") << ""
                                                   << "H"
                                                   << "-"
                                                   << "H";
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << "cwd";
}

void TestSessionStore::dataDirChoice()
{
    QFETCH(QString, appData);
    QFETCH(QString, home);
    QFETCH(QString, userProfile);
    QFETCH(QString, expectedRoot);

    QTemporaryDir scratch;
    const QString saved = QDir::currentPath();
    QDir(scratch.path()).mkpath("cwd");
    // The working directory moves into the scratch folder, so the fallback rows create their tarvo
    // folder there and not where the test was started.
    QVERIFY(QDir::setCurrent(scratch.path() + "/cwd"));
    // Maps a row's value to the environment: "-" unsets the variable, "" sets it to an empty
    // string, and "A" becomes the folder A under the scratch directory. That folder is not created
    // here, so dataDir() has to make it along with tarvo.
    auto place = [&](const char *name, const QString &value) {
        if (value == "-")
            qunsetenv(name);
        else
            qputenv(name, value.isEmpty() ? QByteArray() : (scratch.path() + '/' + value).toUtf8());
    };
    place("APPDATA", appData);
    place("HOME", home);
    place("USERPROFILE", userProfile);

    // Worked out before the working directory is put back. It asks currentPath() because that can
    // differ from scratch.path() when the temporary directory is reached through a symbolic link.
    const QString expected = expectedRoot == "cwd" ? QDir::currentPath() + "/tarvo"
                                                   : scratch.path() + '/' + expectedRoot + "/tarvo";
    const QString dir = tarvo::dataDir();
    // Restored before the comparisons, since a failing one returns at once and would leave later
    // code in a deleted directory.
    QDir::setCurrent(saved);
    QCOMPARE(dir, expected);
    QVERIFY(QFileInfo(dir).isDir());
}

QTEST_GUILESS_MAIN(TestSessionStore)
#include "test_session_store.moc"
