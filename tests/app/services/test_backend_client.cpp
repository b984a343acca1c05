// The backend calls against a scripted loopback server: results, messages, request bytes,
// preconditions, time limits and connections.
#include "BackendTestSupport.h"
#include "ScriptedBackend.h"
#include "TokenProtector.h"

#include <QSignalSpy>
#include <QSysInfo>

#include <memory>

#include <sys/stat.h>

// Each test declares its ScratchHome first, because that sets the environment through which the
// service finds its files. The service comes after the backend where both are locals, so it is
// destroyed before the server and the folder.
class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. Without a desktop session the token key goes to a key file
    // in the scratch folder, which the protected-session and unsavable-session tests rely on.
    void initTestCase() { leaveDesktopSession(); }

    void outcomes_data();
    void outcomes();
    void requestBytes_data();
    void requestBytes();
    void preconditionsMakeNoRequest_data();
    void preconditionsMakeNoRequest();
    void signInWritesProtectedSession();
    void failedSignInKeepsState();
    void unsavableSessionIsReported_data();
    void unsavableSessionIsReported();
    void noAnswerWithinLimit_data();
    void noAnswerWithinLimit();
    void lateAnswerIgnored();
    void answerAfterServiceGoneIsDropped();
    void unusableAddress_data();
    void unusableAddress();
    void freshConnectionPerRequest();
    void redirectElsewhereNotFollowed();
    void bindReportsIdentifierErrors();
};

void TestBackendClient::outcomes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // The answer carries "t2" while outcomes() starts from "t1", so the token held afterwards
    // shows whether the sign-in took effect.
    const QByteArray signedIn = R"({"code":0,"data":{"token":"t2","user":{"username":"u"}}})";
    QTest::newRow("login ok") << "login" << 200 << signedIn << "1 登录成功";
    QTest::newRow("login ok, real zero") << "login" << 200 << QByteArray(R"({"code":0.0,"data":{"token":"t2"}})")
                                         << "1 登录成功";
    // The envelope's code decides, not the HTTP status: code 0 is a success even with status 500,
    // and the row with status 200 and code 401 is a failure.
    QTest::newRow("login ok despite HTTP 500") << "login" << 500 << signedIn << "1 登录成功";
    QTest::newRow("login 401 with message")
        << "login" << 401 << QByteArray(R"({"code":401,"message":"密码错误"})") << "0 密码错误";
    QTest::newRow("login 400 with message")
        << "login" << 400 << QByteArray(R"({"code":400,"message":"请输入用户名或邮箱"})") << "0 请输入用户名或邮箱";
    QTest::newRow("login 200 with message")
        << "login" << 200 << QByteArray(R"({"code":401,"message":"密码错误"})") << "0 密码错误";
    // A missing or null message falls back to a fixed text of the operation, here the one for a
    // failed login.
    QTest::newRow("login message missing") << "login" << 200 << QByteArray(R"({"code":1})") << "0 登录失败";
    QTest::newRow("login message null") << "login" << 403 << QByteArray(R"({"code":1,"message":null})") << "0 登录失败";
    // Code "0" as text does not count as zero, so the answer is a failure and its message is
    // shown.
    QTest::newRow("login code as text") << "login" << 200 << QByteArray(R"({"code":"0","message":"x"})") << "0 x";
    // A message of the wrong type makes the whole answer unreadable. That gives the network error
    // text rather than the fallback used for a missing message.
    QTest::newRow("login numeric message")
        << "login" << 200 << QByteArray(R"({"code":1,"message":5})") << "0 网络错误: *";
    QTest::newRow("login body not JSON") << "login" << 502 << QByteArray("<html>bad gateway</html>") << "0 网络错误: *";
    QTest::newRow("login body not UTF-8")
        << "login" << 200 << QByteArray("{\"code\":1,\"message\":\"\xff\"}") << "0 网络错误: *";
    QTest::newRow("login envelope not object") << "login" << 200 << QByteArray("[0]") << "0 网络错误: *";
    QTest::newRow("login token not text")
        << "login" << 200 << QByteArray(R"({"code":0,"data":{"token":7}})") << "0 网络错误: *";
    // Code 0 alone is not enough for a sign-in: without data there is no token to take, and the
    // call fails.
    QTest::newRow("login data missing") << "login" << 200 << QByteArray(R"({"code":0})") << "0 网络错误: *";
    QTest::newRow("register ok") << "register" << 200 << signedIn << "1 注册成功";
    QTest::newRow("register message") << "register" << 409 << QByteArray(R"({"code":2,"message":"用户名已存在"})")
                                      << "0 用户名已存在";
    QTest::newRow("register message missing") << "register" << 200 << QByteArray(R"({"code":2})") << "0 注册失败";

    // "b" comes before "a" to show that the list keeps the backend's order and is not sorted.
    QTest::newRow("devices in order")
        << "devices" << 200
        << QByteArray(R"({"code":0,"data":{"devices":[{"device_id":"b","status":1},{"device_id":"a","status":0}]}})")
        << R"(1 [{"device_id":"b","status":1},{"device_id":"a","status":0}])";
    QTest::newRow("devices failure") << "devices" << 401 << QByteArray(R"({"code":401,"message":"x"})") << "0 x";
    QTest::newRow("devices message missing") << "devices" << 200 << QByteArray(R"({"code":1})") << "0 加载设备失败";
    QTest::newRow("devices message null")
        << "devices" << 401 << QByteArray(R"({"code":401,"message":null})") << "0 加载设备失败";
    QTest::newRow("devices not a list") << "devices" << 200 << QByteArray(R"({"code":0,"data":{"devices":{}}})")
                                        << "0 网络错误: *";
    // One bad entry fails the whole list; the valid device before it is not returned.
    QTest::newRow("devices, a device not an object")
        << "devices" << 200 << QByteArray(R"({"code":0,"data":{"devices":[{},7]}})") << "0 网络错误: *";

    QTest::newRow("bind ok") << "bind-host" << 200 << QByteArray(R"({"code":0,"data":{"device_id":"dev-9"}})")
                             << "1 设备已绑定 id=dev-9";
    // A numeric id is accepted and handed on as text, 17 becoming "17".
    QTest::newRow("bind ok, numeric id") << "bind-host" << 200 << QByteArray(R"({"code":0,"data":{"device_id":17}})")
                                         << "1 设备已绑定 id=17";
    // The binding still succeeds without an id; runOperation prints the empty optional as "-".
    QTest::newRow("bind ok, no id") << "bind-viewer" << 200 << QByteArray(R"({"code":0,"data":{}})")
                                    << "1 设备已绑定 id=-";
    QTest::newRow("bind over quota") << "bind-host" << 200 << QByteArray(R"({"code":3,"message":"设备数量已达上限"})")
                                     << "0 设备数量已达上限 id=-";
    QTest::newRow("bind message null") << "bind-host" << 200 << QByteArray(R"({"code":3,"message":null})")
                                       << "0 绑定失败 id=-";
    // The trailing "*" also covers the " id=-" that runOperation adds after the message.
    QTest::newRow("bind numeric message")
        << "bind-host" << 200 << QByteArray(R"({"code":3,"message":1})") << "0 网络错误: *";

    // From here on the operations give no message, so a refusal and an unreadable body look the
    // same to the caller.
    QTest::newRow("heartbeat ok") << "heartbeat" << 200 << QByteArray(R"({"code":0})") << "true";
    QTest::newRow("heartbeat refused") << "heartbeat" << 200 << QByteArray(R"({"code":1})") << "false";
    QTest::newRow("heartbeat garbage") << "heartbeat" << 200 << QByteArray("ok") << "false";
    QTest::newRow("upload ok") << "upload" << 200 << QByteArray(R"({"code":0})") << "true";
    QTest::newRow("upload refused") << "upload" << 413 << QByteArray(R"({"code":413})") << "false";
    QTest::newRow("start ok") << "start" << 200 << QByteArray(R"({"code":0,"data":{"session_id":42}})") << "42";
    QTest::newRow("start no id") << "start" << 200 << QByteArray(R"({"code":0,"data":{}})") << "-";
    // Unlike a device id, a session id has to be a number: "42" as text gives no session.
    QTest::newRow("start id as text") << "start" << 200 << QByteArray(R"({"code":0,"data":{"session_id":"42"}})")
                                      << "-";
    // The code is checked before the data, so an id inside a refused answer is not used.
    QTest::newRow("start refused") << "start" << 200 << QByteArray(R"({"code":5,"data":{"session_id":42}})") << "-";
    QTest::newRow("end ok") << "end" << 200 << QByteArray(R"({"code":0})") << "true";
    QTest::newRow("end refused") << "end" << 404 << QByteArray(R"({"code":404})") << "false";
}

void TestBackendClient::outcomes()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    ScratchHome home;
    // A known identifier on disk lets the binding rows get as far as their request.
    home.write("machine_id", testMachineId);
    ScriptedBackend backend;
    backend.answer(status, body);
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    // The spy is attached after the session is restored, so it counts only signals from the
    // operation itself.
    QSignalSpy changes(&auth, &AuthService::changed);

    const QString result = runOperation(auth, op);
    QVERIFY2(resultMatches(result, expected), qPrintable(result));
    // Exactly one request also means that a failure, such as the 502 row, is not retried.
    QCOMPARE(backend.requests().size(), 1);
    // Device lists and bindings also start with "1 " on success, so the operation's name is needed
    // to pick out a sign-in.
    const bool signedInAgain = result.startsWith("1 ") && (op == "login" || op == "register");
    QCOMPARE(changes.count(), signedInAgain ? 1 : 0);
    QCOMPARE(auth.token(), std::optional<QString>(signedInAgain ? "t2" : "t1"));
}

void TestBackendClient::requestBytes_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariant>("token"); // invalid: no token held
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");

    const QVariant none;
    // The space and the non-ASCII letter show that the token reaches the header as plain UTF-8,
    // neither escaped nor cut.
    const QVariant held("tök en");
    // Read at run time because the binding body carries the name of the machine the tests run on.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    QTest::newRow("login, no token") << "login" << none << QByteArray("POST") << QByteArray("/api/v1/login")
                                     << QByteArray(R"({"account":"李雷","password":"p\"w é"})");
    // A held token is sent along even with a new login; requestBytes() expects the authorization
    // header whenever the row has a token.
    QTest::newRow("login, token still held") << "login" << held << QByteArray("POST") << QByteArray("/api/v1/login")
                                             << QByteArray(R"({"account":"李雷","password":"p\"w é"})");
    QTest::newRow("register, empty e-mail")
        << "register" << none << QByteArray("POST") << QByteArray("/api/v1/register")
        << QByteArray(R"({"username":"李雷","email":"","password":"pw"})");
    QTest::newRow("devices") << "devices" << held << QByteArray("GET") << QByteArray("/api/v1/devices") << QByteArray();
    QTest::newRow("devices, no token") << "devices" << none << QByteArray("GET") << QByteArray("/api/v1/devices")
                                       << QByteArray();
    // The name ends in the first six characters of the identifier, "ABCDEF" from "ABCDEF12-...".
    QTest::newRow("bind host") << "bind-host" << held << QByteArray("POST") << QByteArray("/api/v1/device/bind")
                               << QByteArray(R"({"uuid":")" + testMachineId
                                             + R"(","name":"被控端-ABCDEF","os_type":"linux","hostname":")" + host
                                             + "\"}");
    QTest::newRow("bind viewer") << "bind-viewer" << held << QByteArray("POST") << QByteArray("/api/v1/device/bind")
                                 << QByteArray(R"({"uuid":")" + testMachineId
                                               + R"(","name":"主控端-ABCDEF","os_type":"linux","hostname":")" + host
                                               + "\"}");
    // A role other than "host" is named like a viewer; it is not refused.
    QTest::newRow("bind other role") << "bind-admin" << held << QByteArray("POST") << QByteArray("/api/v1/device/bind")
                                     << QByteArray(R"({"uuid":")" + testMachineId
                                                   + R"(","name":"主控端-ABCDEF","os_type":"linux","hostname":")" + host
                                                   + "\"}");
    QTest::newRow("heartbeat") << "heartbeat" << held << QByteArray("POST") << QByteArray("/api/v1/device/heartbeat")
                               << QByteArray(R"({"device_id":"d1"})");
    // An empty token still counts as held, so the heartbeat goes out. With no token at all it
    // would stop before any request.
    QTest::newRow("heartbeat, empty token")
        << "heartbeat" << QVariant("") << QByteArray("POST") << QByteArray("/api/v1/device/heartbeat")
        << QByteArray(R"({"device_id":"d1"})");
    // Seven bytes are two groups of three and one left over, which gives 12 Base64 characters
    // ending in "==". The slashes stay unescaped in the JSON.
    QTest::newRow("upload") << "upload" << held << QByteArray("POST") << QByteArray("/api/v1/frame/upload")
                            << QByteArray(R"({"device_id":"d1","image":"//4AanBlZw=="})");
    // runOperation supplies only "c1"; the empty target, the relay flag and the quality level are
    // filled in by the service.
    QTest::newRow("start") << "start" << held << QByteArray("POST") << QByteArray("/api/v1/session/start")
                           << QByteArray(
                                  R"({"control_device_id":"c1","target_device_id":"","is_relay":1,"quality_level":2})");
    // The id 42 and the outcome Failed come from runOperation; Failed goes out as status 2.
    QTest::newRow("end") << "end" << held << QByteArray("POST") << QByteArray("/api/v1/session/end")
                         << QByteArray(R"({"session_id":42,"status":2})");
}

void TestBackendClient::requestBytes()
{
    QFETCH(QString, op);
    QFETCH(QVariant, token);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);

    ScratchHome home;
    home.write("machine_id", testMachineId);
    ScriptedBackend backend;
    // A refusal is enough here, since only the recorded request is examined and the operation's
    // result is dropped.
    backend.answer(401, R"({"code":1,"message":"no"})");
    AuthService auth;
    // An invalid variant becomes nullopt and an empty string stays a held token, the difference
    // the two kinds of rows depend on.
    restoreSession(auth, home, backend.url(),
                   token.isValid() ? std::optional<QString>(token.toString()) : std::nullopt);
    runOperation(auth, op);

    QCOMPARE(backend.requests().size(), 1);
    const ScriptedBackend::Request &request = backend.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    // Compared byte for byte, so key order and the absence of spaces are part of what is checked.
    QCOMPARE(request.body, body);
    // A GET has no body and must not announce a content type; a missing header reads as an empty
    // value.
    QCOMPARE(request.headers.value("content-type"), method == "POST" ? QByteArray("application/json") : QByteArray());
    QCOMPARE(request.headers.contains("authorization"), token.isValid());
    // The recorded header values are trimmed, so the expected one is too: an empty token leaves
    // just "Bearer".
    if (token.isValid())
        QCOMPARE(request.headers.value("authorization"), ("Bearer " + token.toString().toUtf8()).trimmed());
}

void TestBackendClient::preconditionsMakeNoRequest_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("expected");

    QTest::newRow("heartbeat, no device") << "heartbeat-empty" << true << "false";
    QTest::newRow("heartbeat, signed out") << "heartbeat" << false << "false";
    QTest::newRow("upload, no image") << "upload-empty" << true << "false";
    QTest::newRow("upload, no device") << "upload-no-device" << true << "false";
    QTest::newRow("upload, signed out") << "upload" << false << "false";
    QTest::newRow("start, signed out") << "start" << false << "-";
    QTest::newRow("end, signed out") << "end" << false << "false";
}

void TestBackendClient::preconditionsMakeNoRequest()
{
    QFETCH(QString, op);
    QFETCH(bool, signedIn);
    QFETCH(QString, expected);

    ScratchHome home;
    ScriptedBackend backend;
    // The scripted answer would be a success for these operations, so a request that slipped out
    // would also change the result to "true" or "1".
    backend.answer(200, R"({"code":0,"data":{"session_id":1}})");
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    // Signed out means a session that was restored and then ended, not one that never existed.
    if (!signedIn)
        QCoro::waitFor(auth.logout());
    QCOMPARE(runOperation(auth, op), expected);
    // Counting connections is stricter than counting requests: even one opened and left unused
    // would fail the test.
    QCOMPARE(backend.connections(), 0);
}

void TestBackendClient::signInWritesProtectedSession()
{
    ScratchHome home;
    ScriptedBackend backend;
    // Keys deliberately out of alphabetical order, with non-ASCII text and an escape.
    backend.answer(
        200,
        R"({"code":0,"data":{"token":"tk-secret-1","user":{"username":"李雷","email":"a@b","quota":{"used":1,"quota":3,"unlimited":false},"avatar":"\u00e9"}}})");
    AuthService auth;
    // A clear-text token is still accepted when read; the login below then has to replace it with
    // a sealed one.
    restoreSession(auth, home, backend.url(), QStringLiteral("tk-old-clear")); // a file from an old run
    QSignalSpy changes(&auth, &AuthService::changed);
    QCOMPARE(runOperation(auth, "login"), QStringLiteral("1 登录成功"));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(auth.username(), QStringLiteral("李雷"));
    QCOMPARE(auth.quota()->value("quota").toInt(), 3);

    // The text around the token is fixed: the user's keys keep the order in which they were
    // received, and the escaped letter is written out as "é". What lies between head and tail is
    // the stored token.
    const QByteArray file = home.read("session.json");
    const QByteArray head = R"({"token":")";
    const QByteArray tail =
        R"(","user":{"username":"李雷","email":"a@b","quota":{"used":1,"quota":3,"unlimited":false},"avatar":"é"},"server_url":")"
        + backend.url().toUtf8() + "\"}";
    QVERIFY2(file.startsWith(head) && file.endsWith(tail), file.constData());
    const QByteArray stored = file.mid(head.size(), file.size() - head.size() - tail.size());
    QVERIFY(!file.contains("tk-secret-1"));
    QVERIFY(!file.contains("tk-old-clear"));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(home.file("session.json")).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // Base64 alone would get past the clear-text check above, so that form is ruled out as well.
    QVERIFY(!file.contains(QByteArray("tk-secret-1").toBase64()));
    // By default the decoder skips characters that do not belong; aborting on them proves that the
    // stored text is Base64 throughout.
    auto sealed = QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(sealed);
    // A separately created protector can open the token, so the key does not live only inside the
    // service that sealed it.
    QCOMPARE(QCoro::waitFor(TokenProtector::create()->unprotect(*sealed)), std::optional<QByteArray>("tk-secret-1"));

    // A second service starts with nothing in memory, so what it reports here has come from the
    // files.
    AuthService nextRun;
    QCoro::waitFor(nextRun.restoreSession());
    QCOMPARE(nextRun.token(), std::optional<QString>("tk-secret-1"));
    QCOMPARE(nextRun.user(), auth.user());
    QCOMPARE(nextRun.serverUrl(), backend.url());
}

void TestBackendClient::failedSignInKeepsState()
{
    ScratchHome home;
    ScriptedBackend backend;
    backend.answer(401, R"({"code":401,"message":"密码错误"})");
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("old"));
    // Taken after the restore, so the comparison at the end covers only what the failed login does
    // to the file.
    const QByteArray before = home.read("session.json");
    QSignalSpy changes(&auth, &AuthService::changed);
    QCOMPARE(runOperation(auth, "login"), QStringLiteral("0 密码错误"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(auth.token(), std::optional<QString>("old"));
    QCOMPARE(home.read("session.json"), before);
}

void TestBackendClient::unsavableSessionIsReported_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::newRow("session file") << "session.json";
    QTest::newRow("token key file") << "session.key";
}

// The session file cannot be written, or the token cannot be sealed for it: the sign-in
// reports it, keeps what it received in memory and tells nobody.
void TestBackendClient::unsavableSessionIsReported()
{
    QFETCH(QString, blocked);
    ScratchHome home;
    ScriptedBackend backend;
    backend.answer(200, R"({"code":0,"data":{"token":"fresh","user":{"username":"u"}}})");
    // Creates a folder under the blocked file's name with another folder inside it. The name can
    // then neither be opened for writing nor be replaced by a file.
    QVERIFY(QDir(home.dataDir()).mkpath(blocked + "/blocked"));
    AuthService auth;
    // The address is set directly because the restoreSession helper would write session.json, the
    // very name that one row blocks.
    auth.setServerUrl(backend.url());
    QSignalSpy changes(&auth, &AuthService::changed);
    const QString result = runOperation(auth, "login");
    // The message has to name the file that failed, so the two rows cannot pass for each other's
    // reason.
    QVERIFY2(result.startsWith("0 网络错误: ") && result.contains(blocked), qPrintable(result));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(auth.token(), std::optional<QString>("fresh"));
    QCOMPARE(auth.username(), QStringLiteral("u"));
}

void TestBackendClient::noAnswerWithinLimit_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("expected");
    QTest::newRow("login") << "login"
                           << "0 网络错误: *";
    QTest::newRow("register") << "register"
                              << "0 网络错误: *";
    QTest::newRow("devices") << "devices"
                             << "0 网络错误: *";
    // The only pattern with text after the "*", because the binding line ends with the device id.
    QTest::newRow("bind") << "bind-host"
                          << "0 网络错误: * id=-";
    QTest::newRow("heartbeat") << "heartbeat"
                               << "false";
    QTest::newRow("upload") << "upload"
                            << "false";
    QTest::newRow("start") << "start"
                           << "-";
    QTest::newRow("end") << "end"
                         << "false";
}

void TestBackendClient::noAnswerWithinLimit()
{
    QFETCH(QString, op);
    QFETCH(QString, expected);
    ScratchHome home;
    home.write("machine_id", testMachineId);
    ScriptedBackend backend;
    backend.script({ScriptedBackend::Answer::silence()});
    AuthService auth;
    // Both limits are shortened, so whichever one applies to an operation, the silent backend
    // costs the test little time.
    auth.setTimeLimits(std::chrono::milliseconds(150), std::chrono::milliseconds(150));
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    const QString result = runOperation(auth, op);
    // resultMatches handles only a trailing "*". Here "0 网络错误: * id=-" is split into the start
    // before the star and the end " id=-", and both must match.
    if (expected.contains("* ")) {
        QVERIFY2(result.startsWith(expected.section('*', 0, 0)) && result.endsWith(expected.section('*', 1)),
                 qPrintable(result));
    } else {
        QVERIFY2(resultMatches(result, expected), qPrintable(result));
    }
    // The request did arrive, so the failure comes from waiting, and it was not sent a second
    // time.
    QCOMPARE(backend.requests().size(), 1);
}

// The answer comes after the limit: the call has already failed and the answer changes nothing.
void TestBackendClient::lateAnswerIgnored()
{
    ScratchHome home;
    ScriptedBackend backend;
    // The second request's answer leaves the backend after the late one would have, so once it
    // is in, the late answer has had its chance.
    backend.script(
        {ScriptedBackend::Answer::later(400, R"({"code":0,"data":{"token":"late","user":{"username":"x"}}})"),
         ScriptedBackend::Answer::later(600, R"({"code":0,"data":{"devices":[]}})")});
    AuthService auth;
    auth.setServerUrl(backend.url());
    // The login gives up after about 100 ms, while its answer is due at 400 ms. The device request
    // follows at once and is answered at about 700 ms.
    auth.setTimeLimits(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
    QSignalSpy changes(&auth, &AuthService::changed);
    QVERIFY(runOperation(auth, "login").startsWith("0 网络错误: "));
    // The limit has to be raised again, or the second call would give up before its own 600 ms
    // delay is over.
    auth.setTimeLimits(std::chrono::seconds(10), std::chrono::seconds(10));
    QCOMPARE(runOperation(auth, "devices"), QStringLiteral("1 []"));
    QCOMPARE(backend.requests().size(), 2);
    QCOMPARE(changes.count(), 0);
    // No session was restored here, so a token or a session file could only have come from the
    // late answer.
    QVERIFY(!auth.token().has_value());
    QVERIFY(!QFile::exists(home.file("session.json")));
}

// The page that asked may tear the service down (sign-out, quit) while a request is out; the
// answer arriving afterwards must neither reach the freed service nor be reported as a success.
void TestBackendClient::answerAfterServiceGoneIsDropped()
{
    ScratchHome home;
    ScriptedBackend backend;
    backend.script({ScriptedBackend::Answer::later(200, R"({"code":0,"data":{"devices":[{"device_id":"d1"}]}})")});
    auto auth = std::make_unique<AuthService>();
    auth->setServerUrl(backend.url());
    // The task starts running when it is called and is kept unawaited, so the test can act while
    // the request is out.
    QCoro::Task<ServiceResult<QList<QJsonObject>>> pending = auth->listDevices();
    // Waits until the backend has the request; destroying the service earlier would test a request
    // that was never sent.
    QTRY_COMPARE(backend.requests().size(), 1);
    auth.reset();
    const ServiceResult<QList<QJsonObject>> devices = QCoro::waitFor(std::move(pending));
    QVERIFY(!devices.ok());
    // The caller gets the fallback text of the device list, not a network error and not the device
    // in the answer.
    QCOMPARE(devices.message(), QStringLiteral("加载设备失败"));
}

void TestBackendClient::unusableAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("unbalanced bracket") << "http://[::1";
    QTest::newRow("space in host") << "http://exa mple";
    QTest::newRow("no scheme or host") << "nowhere";
    // A marker, not an address: the test swaps it for a real port on which nobody listens.
    QTest::newRow("closed port") << "closed";
}

void TestBackendClient::unusableAddress()
{
    QFETCH(QString, url);
    if (url == "closed") {
        // The probe is given a free port and closes at the end of this block, so connecting to
        // that port is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }
    ScratchHome home;
    AuthService auth;
    auth.setServerUrl(url);
    const QString login = runOperation(auth, "login");
    // The prefix is 8 characters long, so a longer result proves that a reason follows it.
    QVERIFY2(login.startsWith("0 网络错误: ") && login.size() > 8, qPrintable(login));
    QCOMPARE(runOperation(auth, "devices").left(8), QStringLiteral("0 网络错误: "));
    QCOMPARE(runOperation(auth, "register").left(8), QStringLiteral("0 网络错误: "));
}

// Even against a server that keeps connections open, no connection is used twice.
void TestBackendClient::freshConnectionPerRequest()
{
    ScratchHome home;
    ScriptedBackend backend;
    // With connections left open by the server, a client that reuses them could do so, and the
    // count at the end would fall below three.
    backend.setKeepOpen(true);
    // One body serves all three calls: the list reads "devices", the session start reads
    // "session_id" and the heartbeat needs only the code.
    backend.answer(200, R"({"code":0,"data":{"devices":[],"session_id":1}})");
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    QCOMPARE(runOperation(auth, "devices"), QStringLiteral("1 []"));
    QCOMPARE(runOperation(auth, "heartbeat"), QStringLiteral("true"));
    QCOMPARE(runOperation(auth, "start"), QStringLiteral("1"));
    QCOMPARE(backend.requests().size(), 3);
    QCOMPARE(backend.connections(), 3);
}

// A redirect to another origin would carry the token there: it is not followed.
void TestBackendClient::redirectElsewhereNotFollowed()
{
    ScratchHome home;
    ScriptedBackend elsewhere;
    // The other server would give a valid empty list, so a followed redirect would show up as "1
    // []".
    elsewhere.answer(200, R"({"code":0,"data":{"devices":[]}})");
    ScriptedBackend backend;
    // Same host and path but another port, which already makes it a different origin.
    backend.script({ScriptedBackend::Answer::redirect(elsewhere.url().toUtf8() + "/api/v1/devices")});
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    QCOMPARE(runOperation(auth, "devices").left(8), QStringLiteral("0 网络错误: "));
    QCOMPARE(backend.requests().size(), 1);
    QCOMPARE(elsewhere.connections(), 0);
}

// The identifier file cannot be written: the binding reports it and sends nothing.
void TestBackendClient::bindReportsIdentifierErrors()
{
    ScratchHome home;
    ScriptedBackend backend;
    AuthService auth;
    restoreSession(auth, home, backend.url(), QStringLiteral("t1"));
    // A folder that is not empty takes the identifier file's name, so the file can be neither read
    // nor created.
    QVERIFY(QDir(home.dataDir()).mkpath("machine_id/blocked"));
    const QString result = runOperation(auth, "bind-host");
    QVERIFY2(result.startsWith("0 网络错误: ") && result.endsWith(" id=-"), qPrintable(result));
    // The identifier is part of the binding body, so the failure has to come before any connection
    // is opened.
    QCOMPARE(backend.connections(), 0);
}

// The QCoreApplication behind this macro provides the event loop that both the client and the
// scripted server run on.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "test_backend_client.moc"
