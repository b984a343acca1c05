// The account API end to end: the real tarvo_server process, its real database, HTTP over
// loopback.
#include "ApiClient.h"
#include "RawHttp.h"
#include "TestServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTcpSocket>
#include <QTest>

namespace {

const QString registerPath = QStringLiteral("/api/v1/register");
const QString loginPath = QStringLiteral("/api/v1/login");
const QString devicesPath = QStringLiteral("/api/v1/devices");
const QString bindPath = QStringLiteral("/api/v1/device/bind");
const QString heartbeatPath = QStringLiteral("/api/v1/device/heartbeat");
const QString uploadPath = QStringLiteral("/api/v1/frame/upload");
const QString startPath = QStringLiteral("/api/v1/session/start");
const QString endPath = QStringLiteral("/api/v1/session/end");
const QString watchingPath = QStringLiteral("/api/v1/devices/watching");

// The id goes into the path as it is, without escaping, which suits the numeric ids and plain
// placeholders used here.
QString previewPath(const QString &deviceId)
{
    return QStringLiteral("/api/v1/devices/%1/preview").arg(deviceId);
}

// Fills a buffer and sets just the two JPEG start bytes FF D8; the rest is no real image. The size
// must be at least 2, as both bytes are written unconditionally. Different fill characters give
// images of equal length and different content.
QByteArray fakeJpeg(int size, char fill = 'x')
{
    QByteArray bytes(size, fill);
    bytes[0] = char(0xFF);
    bytes[1] = char(0xD8);
    return bytes;
}

// Looks a device up by its id in a device list reply. When it is absent the result is an empty
// object whose fields read as undefined, which is why callers pass defaults such as toInt(-1) that
// cannot match the expected value.
QJsonObject findDevice(const ApiReply &list, const QString &id)
{
    for (const QJsonValue &v : list.data().value(QStringLiteral("devices")).toArray()) {
        if (v.toObject().value(QStringLiteral("device_id")).toString() == id)
            return v.toObject();
    }
    return {};
}

// A host's fingerprint as the device list gives it: SHA-256 in lower-case hex.
QString digestOf(const QByteArray &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
}

// A bind of one bench machine; the fingerprint is sent only when one is given.
QJsonObject bindRequest(const QString &uuid, const QJsonValue &fingerprint = QJsonValue::Undefined)
{
    QJsonObject body{{QStringLiteral("uuid"), uuid},
                     {QStringLiteral("name"), QStringLiteral("被控端")},
                     {QStringLiteral("os_type"), QStringLiteral("linux")},
                     {QStringLiteral("hostname"), QStringLiteral("bench")}};
    if (!fingerprint.isUndefined())
        body.insert(QStringLiteral("fingerprint"), fingerprint);
    return body;
}

} // namespace

// Tests of one shared server process and its database. Qt runs the slots in the order declared,
// and later ones build on what earlier ones left. For example signIn() expects alice to have one
// device, which holds only because storedText(), which binds more for her, comes later. New tests
// do best with an account of their own.
class ServerApiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void signIn_data();
    void signIn();
    void registration_data();
    void registration();
    void deviceLifecycle();
    void deviceQuota();
    void preview_data();
    void preview();
    void previewOnlyWhileWatched();
    void previewOwnerOnly();
    void previewEtag();
    void previewGoesAway();
    void sessionLifecycle();
    void refusedRequests_data();
    void refusedRequests();
    void accountLockout();
    void addressLockout();
    void keepAliveConnection();
    void refusedAtTheDoor_data();
    void refusedAtTheDoor();
    void storedText_data();
    void storedText();
    void fingerprintFormat_data();
    void fingerprintFormat();
    void fingerprintUpdates();
    void deviceSecretPerBind();
    void addressFormat_data();
    void addressFormat();
    void addressesFollowHeartbeats();

private:
    QByteArray fill(QByteArray text) const;
    // A fresh account with one online device whose clients are watching; false when any step
    // failed.
    bool watchedDevice(ApiClient &api, const QString &name, QString *token, QString *deviceId);
    // Sends the image as Base64 and returns the reply unchecked, so that callers can look at its
    // "watched" flag as well as at success.
    ApiReply upload(ApiClient &api, const QString &token, const QString &deviceId, const QByteArray &jpeg);
    QJsonValue fingerprintOf(const QString &token, const QString &deviceId);

    TestServer m_server;
    // Created in initTestCase(), because the base URL is read from the server after it has
    // started.
    std::unique_ptr<ApiClient> m_api;
    QString m_alice; // tokens
    QString m_bob;
    QString m_carol; // her devices are the fingerprint tests' alone
    QString m_aliceDevice;
    QString m_bobDevice;
    // A session of alice's that stays open during the tests; refusedRequests() puts its id in
    // place of {aliceSession} to try ending it wrongly.
    qint64 m_aliceSession = 0;
};

// Starts the server and creates the accounts, devices and session the other slots share. Without a
// usable PostgreSQL the whole class is skipped or fails here, and a failure in this slot keeps Qt
// from running the others.
void ServerApiTest::initTestCase()
{
    if (const QString reason = TestServer::unavailableReason(); !reason.isEmpty())
        SKIP_OR_FAIL_WITHOUT_POSTGRES(reason);
    // The tests register sixteen accounts on this one server and send many more registrations that
    // are refused, hence the high hourly figure. The server log is the failure message, since it
    // tells why a start failed.
    QVERIFY2(m_server.start({QStringLiteral("--registrations-per-hour"), QStringLiteral("1000")}),
             qPrintable(m_server.log()));
    m_api = std::make_unique<ApiClient>(m_server.baseUrl());

    m_alice = m_api->registerUser(QStringLiteral("alice"), QStringLiteral("alice-pass"),
                                  QStringLiteral("alice@example.com"));
    m_bob = m_api->registerUser(QStringLiteral("bob"), QStringLiteral("bob-pass1"));
    m_carol = m_api->registerUser(QStringLiteral("carol"));
    // Checked at once, because an empty token would otherwise show up much later as a puzzling 401
    // in some unrelated test.
    QVERIFY(!m_alice.isEmpty() && !m_bob.isEmpty() && !m_carol.isEmpty());
    m_aliceDevice = m_api->bind(m_alice, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    m_bobDevice = m_api->bind(m_bob, QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001"));
    QVERIFY(!m_aliceDevice.isEmpty() && !m_bobDevice.isEmpty());
    // The target is an empty string, which the server accepts for a session whose target is not
    // one of the account's devices.
    const ApiReply session = m_api->post(startPath,
                                         {{QStringLiteral("control_device_id"), m_aliceDevice},
                                          {QStringLiteral("target_device_id"), QString()},
                                          {QStringLiteral("is_relay"), 1},
                                          {QStringLiteral("quality_level"), 2}},
                                         m_alice);
    QVERIFY2(session.ok(), qPrintable(session.message()));
    m_aliceSession = session.data().value(QStringLiteral("session_id")).toInteger();
}

void ServerApiTest::cleanupTestCase()
{
    m_server.stop();
}

// Puts the ids known only at run time into a row's text. The text is taken by value because
// QByteArray::replace() changes the array it is called on. Text without placeholders comes back
// unchanged.
QByteArray ServerApiTest::fill(QByteArray text) const
{
    return text.replace("{aliceDevice}", m_aliceDevice.toUtf8())
        .replace("{bobDevice}", m_bobDevice.toUtf8())
        .replace("{aliceSession}", QByteArray::number(m_aliceSession));
}

void ServerApiTest::signIn_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");

    QTest::newRow("user name") << "alice"
                               << "alice-pass" << true << "";
    // Sign-in trims the spaces around the name and ignores its case; the password keeps its case,
    // as the wrong-password row with a capital S shows.
    QTest::newRow("user name, other case, spaces") << "  ALICE "
                                                   << "alice-pass" << true << "";
    QTest::newRow("e-mail") << "alice@example.com"
                            << "alice-pass" << true << "";
    QTest::newRow("e-mail, other case") << "Alice@Example.COM"
                                        << "alice-pass" << true << "";
    // A wrong password, an unknown name and an unknown e-mail address share one message, so the
    // answer does not tell whether an account exists.
    QTest::newRow("wrong password") << "alice"
                                    << "alice-pasS" << false << "账号或密码错误";
    QTest::newRow("unknown account") << "nobody"
                                     << "alice-pass" << false << "账号或密码错误";
    QTest::newRow("unknown e-mail") << "nobody@example.com"
                                    << "alice-pass" << false << "账号或密码错误";
    // Spaces alone count as no account at all and get a message of their own, before any question
    // of a password.
    QTest::newRow("empty account") << "  "
                                   << "alice-pass" << false << "请输入用户名或邮箱";
}

void ServerApiTest::signIn()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QString, message);

    const ApiReply reply = m_api->post(loginPath,
                                       {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}});
    QCOMPARE(reply.ok(), accepted);
    // Refused rows end here, since the reply then has no user or token to look at.
    if (!accepted) {
        QCOMPARE(reply.message(), message);
        return;
    }
    const QJsonObject user = reply.data().value(QStringLiteral("user")).toObject();
    QCOMPARE(user.value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    QCOMPARE(user.value(QStringLiteral("email")).toString(), QStringLiteral("alice@example.com"));
    const QJsonObject quota = user.value(QStringLiteral("quota")).toObject();
    // The one device is the one bound in initTestCase(). The defaults in these checks (-1, and
    // true for "unlimited") differ from the expected values, so a missing field fails instead of
    // passing by chance.
    QCOMPARE(quota.value(QStringLiteral("used")).toInt(-1), 1);
    QCOMPARE(quota.value(QStringLiteral("quota")).toInt(-1), 5);
    QCOMPARE(quota.value(QStringLiteral("unlimited")).toBool(true), false);

    // A fresh token, and it works.
    const QString token = reply.data().value(QStringLiteral("token")).toString();
    QVERIFY(token.size() >= 43);
    // Signing in makes a new token instead of returning the one from registration. The old one
    // stays valid, as later tests go on using m_alice.
    QVERIFY(token != m_alice);
    QVERIFY(m_api->get(devicesPath, token).ok());
}

void ServerApiTest::registration_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // "" = accepted

    // This row and the next both register with an empty e-mail, so the rule that an address is
    // used once must not apply to the empty one.
    QTest::newRow("without e-mail") << QByteArray(R"({"username":"carl","email":"","password":"12345678"})") << "";
    QTest::newRow("second without e-mail")
        << QByteArray(R"({"username":"dora","email":"","password":"12345678"})") << "";
    // Three characters of name and eight of password are exactly the shortest lengths allowed.
    QTest::newRow("chinese name") << QByteArray(
        R"({"username":"张三丰","email":"zs@example.cn","password":"密码密码密码密码"})")
                                  << "";
    QTest::newRow("name taken, other case")
        << QByteArray(R"({"username":"Alice","email":"","password":"12345678"})") << "用户名已被注册";
    QTest::newRow("e-mail taken, other case")
        << QByteArray(R"({"username":"alice2","email":"ALICE@example.com","password":"12345678"})") << "邮箱已被注册";
    QTest::newRow("name too short") << QByteArray(R"({"username":"ab","email":"","password":"12345678"})")
                                    << "用户名长度须为3到32个字符";
    // The name has 33 characters, one more than the 32 that the message allows.
    QTest::newRow("name too long") << QByteArray(
        R"({"username":"abcdefghijabcdefghijabcdefghijabc","email":"","password":"12345678"})")
                                   << "用户名长度须为3到32个字符";
    QTest::newRow("name with @") << QByteArray(R"({"username":"a@b","email":"","password":"12345678"})")
                                 << "用户名只能包含字母、数字、汉字、下划线、连字符和点";
    QTest::newRow("name with space") << QByteArray(R"({"username":"a b c","email":"","password":"12345678"})")
                                     << "用户名只能包含字母、数字、汉字、下划线、连字符和点";
    QTest::newRow("e-mail without domain")
        << QByteArray(R"({"username":"erin","email":"erin@","password":"12345678"})") << "邮箱格式不正确";
    QTest::newRow("e-mail without dot") << QByteArray(
        R"({"username":"erin","email":"erin@localhost","password":"12345678"})")
                                        << "邮箱格式不正确";
    QTest::newRow("password too short") << QByteArray(R"({"username":"erin","email":"","password":"1234567"})")
                                        << "密码至少需要8个字符";
    // The key must be present even when there is no address: an empty string is accepted, a
    // missing key is not.
    QTest::newRow("e-mail missing") << QByteArray(R"({"username":"erin","password":"12345678"})") << "缺少参数: email";
    QTest::newRow("password a number") << QByteArray(R"({"username":"erin","email":"","password":12345678})")
                                       << "参数类型错误: password";
    // Full-width letters fold to the plain "alice", so this counts as the same name. The two rows
    // below use letters of other alphabets that merely look alike, and they get a different
    // message.
    QTest::newRow("full-width look-alike")
        << QByteArray(R"({"username":"ａｌｉｃｅ","email":"","password":"12345678"})") << "用户名已被注册";
    QTest::newRow("Cyrillic look-alike") << QByteArray(R"({"username":"\u0430lice","email":"","password":"12345678"})")
                                         << "用户名与已有用户过于相似";
    QTest::newRow("Greek look-alike") << QByteArray(R"({"username":"b\u03bfb","email":"","password":"12345678"})")
                                      << "用户名与已有用户过于相似";
    QTest::newRow("password of spaces") << QByteArray(R"({"username":"erin","email":"","password":"        "})")
                                        << "密码不能只由空格组成";
    QTest::newRow("name with a terminal escape")
        << QByteArray(R"({"username":"\u001b[31merin","email":"","password":"12345678"})")
        << "参数包含不允许的字符: username";
    QTest::newRow("e-mail with NUL") << QByteArray(
        R"({"username":"erin","email":"erin\u0000@example.com","password":"12345678"})")
                                     << "参数包含不允许的字符: email";
    // 243 letters and the 12 characters of "@example.com" make 255.
    QTest::newRow("e-mail of 255 characters") << QByteArray(R"({"username":"erin","email":")") + QByteArray(243, 'e')
            + QByteArray(R"(@example.com","password":"12345678"})")
                                              << "参数过长: email";
    QTest::newRow("password of 1025 characters")
        << QByteArray(R"({"username":"erin","email":"","password":")") + QByteArray(1025, 'p') + QByteArray(R"("})")
        << "参数过长: password";
    // Each escape is half of a surrogate pair without its partner and counts as one character, so
    // 1025 of them exceed the limit of 1024 just as 1025 letters do.
    QTest::newRow("password of 1025 lone surrogates") << QByteArray(R"({"username":"erin","email":"","password":")")
            + QByteArray(R"(\udc00)").repeated(1025)
            + QByteArray(R"("})") << "参数过长: password";
    // The accepted side of the limit. This row really creates the user erin, so a row placed after
    // it cannot register that name again.
    QTest::newRow("password of 1024 characters")
        << QByteArray(R"({"username":"erin","email":"","password":")") + QByteArray(1024, 'p') + QByteArray(R"("})")
        << "";
    // A null name is answered like a missing one. For a fingerprint, null is a wrong type instead,
    // as fingerprintFormat_data() shows.
    QTest::newRow("name null") << QByteArray(R"({"username":null,"email":"","password":"12345678"})")
                               << "缺少参数: username";
}

void ServerApiTest::registration()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    // Taken before the request, so that a refused registration can be shown to have left the
    // stored data as it was.
    const QString before = m_server.snapshot();
    const ApiReply reply = m_api->postRaw(registerPath, body);
    if (message.isEmpty()) {
        QVERIFY2(reply.ok(), qPrintable(reply.message()));
        const QJsonObject sent = QJsonDocument::fromJson(body).object();
        const QJsonObject user = reply.data().value(QStringLiteral("user")).toObject();
        // The name must come back just as it was typed: folding serves the comparison of names and
        // does not change the one shown.
        QCOMPARE(user.value(QStringLiteral("username")), sent.value(QStringLiteral("username")));
        QCOMPARE(user.value(QStringLiteral("quota")).toObject().value(QStringLiteral("used")).toInt(-1), 0);
        // Registration signs in: the token is good for the API at once.
        QVERIFY(m_api->get(devicesPath, reply.data().value(QStringLiteral("token")).toString()).ok());
    } else {
        QVERIFY(!reply.ok());
        QCOMPARE(reply.message(), message);
        QCOMPARE(m_server.snapshot(), before);
    }
}

// Follows one device from its first bind through a second bind to its first heartbeat, using an
// account of its own so that the number of listed devices is exact.
void ServerApiTest::deviceLifecycle()
{
    const QString token = m_api->registerUser(QStringLiteral("frank"));
    const QString uuid = QStringLiteral("F0000000-0000-4000-8000-000000000001");
    const QString id = m_api->bind(token, uuid);
    QVERIFY(!id.isEmpty());

    ApiReply list = m_api->get(devicesPath, token);
    QVERIFY(list.ok());
    QCOMPARE(list.data().value(QStringLiteral("devices")).toArray().size(), 1);
    QJsonObject device = findDevice(list, id);
    // The expected name ends in the first six characters of the uuid: "F0000000-..." gives
    // "F00000".
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("被控端-F00000"));
    QCOMPARE(device.value(QStringLiteral("os_type")).toString(), QStringLiteral("linux"));
    QCOMPARE(device.value(QStringLiteral("hostname")).toString(), QStringLiteral("bench"));
    // Binding alone does not put a device online: until its first heartbeat the status is 0 and
    // last_seen is null.
    QCOMPARE(device.value(QStringLiteral("status")).toInt(-1), 0);
    QVERIFY(device.value(QStringLiteral("last_seen")).isNull());

    // The same machine bound again, now as a viewer: same id, new name, still one device.
    const ApiReply again = m_api->post(bindPath,
                                       {{QStringLiteral("uuid"), uuid},
                                        {QStringLiteral("name"), QStringLiteral("主控端-F00000")},
                                        {QStringLiteral("os_type"), QStringLiteral("windows")},
                                        {QStringLiteral("hostname"), QStringLiteral("pc")}},
                                       token);
    QVERIFY(again.ok());
    QCOMPARE(again.data().value(QStringLiteral("device_id")).toString(), id);
    // The same machine on another account is another device.
    QVERIFY(m_api->bind(m_bob, uuid) != id);

    QVERIFY(m_api->post(heartbeatPath, {{QStringLiteral("device_id"), id}}, token).ok());
    list = m_api->get(devicesPath, token);
    QCOMPARE(list.data().value(QStringLiteral("devices")).toArray().size(), 1);
    device = findDevice(list, id);
    QCOMPARE(device.value(QStringLiteral("status")).toInt(-1), 1);
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("主控端-F00000"));
    const QDateTime seen = QDateTime::fromString(device.value(QStringLiteral("last_seen")).toString(), Qt::ISODate);
    QVERIFY(seen.isValid());
    // A minute of tolerance either way allows for a slow run while still catching a time in the
    // wrong zone, which would be off by far more.
    QVERIFY(qAbs(seen.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

// Fills an account to its five places and tries a sixth machine, which must be refused without
// storing anything.
void ServerApiTest::deviceQuota()
{
    const QString token = m_api->registerUser(QStringLiteral("gina"));
    QStringList ids;
    for (int i = 0; i < 5; ++i)
        ids << m_api->bind(token, QStringLiteral("gina-machine-%1").arg(i));
    // An empty id stands for a failed bind. The set below then shows that the five ids are
    // distinct and that no bind reused another machine's device.
    QVERIFY(!ids.contains(QString()));
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 5);

    const QString before = m_server.snapshot();
    const ApiReply refused = m_api->post(bindPath,
                                         {{QStringLiteral("uuid"), QStringLiteral("gina-machine-5")},
                                          {QStringLiteral("name"), QStringLiteral("x")},
                                          {QStringLiteral("os_type"), QStringLiteral("linux")},
                                          {QStringLiteral("hostname"), QString()}},
                                         token);
    QVERIFY(!refused.ok());
    QCOMPARE(refused.message(), QStringLiteral("设备数量已达上限（最多5台）"));
    QCOMPARE(m_server.snapshot(), before);
    // A machine already bound still binds: it needs no new place.
    QCOMPARE(m_api->bind(token, QStringLiteral("gina-machine-3")), ids[3]);

    // No password was named when gina was registered, so this login depends on the one
    // registerUser() uses by default. The count must still be 5 after the refused bind and the
    // repeated one.
    const ApiReply login = m_api->post(loginPath,
                                       {{QStringLiteral("account"), QStringLiteral("gina")},
                                        {QStringLiteral("password"), QStringLiteral("password1")}});
    QCOMPARE(login.data()
                 .value(QStringLiteral("user"))
                 .toObject()
                 .value(QStringLiteral("quota"))
                 .toObject()
                 .value(QStringLiteral("used"))
                 .toInt(-1),
             5);
}

void ServerApiTest::preview_data()
{
    QTest::addColumn<QByteArray>("image"); // raw bytes, sent as Base64
    QTest::addColumn<QString>("message");  // "" = stored

    QTest::newRow("small jpeg") << fakeJpeg(1000) << "";
    QTest::newRow("2 MiB jpeg") << fakeJpeg(2 * 1024 * 1024, 'y') << "";
    // The size is given explicitly: 8 bytes of PNG signature and 4 more. It is valid Base64 once
    // encoded, so it is the missing JPEG start that gets it refused.
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n0000", 12) << "图片格式错误，需要Base64编码的JPEG";
    QTest::newRow("empty") << QByteArray() << "图片格式错误，需要Base64编码的JPEG";
    // 2 MiB + 3 bytes need 699052 groups of Base64, one more than the 699051 for 2 MiB, so here
    // the encoded text is already longer. With just one byte over, the last group is merely filled
    // up and both texts have 2796204 characters.
    QTest::newRow("over the image cap") << fakeJpeg(2 * 1024 * 1024 + 3) << "图片过大";
    // Its Base64 is no longer than that of 2 MiB: only the decoded size tells.
    QTest::newRow("one byte over the image cap") << fakeJpeg(2 * 1024 * 1024 + 1) << "图片过大";
}

// Uploads each image for alice's device and compares the stored frame byte for byte. Refused rows
// must leave the frame of the last accepted row in place.
void ServerApiTest::preview()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, message);

    // Without this an upload would be answered with success but not stored, and the accepted rows
    // would find no new frame.
    QVERIFY(m_api->post(watchingPath, {}, m_alice).ok());
    const QByteArray earlier = m_server.storedFrame(m_aliceDevice);
    const ApiReply reply = m_api->post(uploadPath,
                                       {{QStringLiteral("device_id"), m_aliceDevice},
                                        {QStringLiteral("image"), QString::fromLatin1(image.toBase64())}},
                                       m_alice);
    if (message.isEmpty()) {
        QVERIFY2(reply.ok(), qPrintable(reply.message()));
        QCOMPARE(m_server.storedFrame(m_aliceDevice), image); // the latest replaces the one before
    } else {
        QCOMPARE(reply.message(), message);
        QCOMPARE(m_server.storedFrame(m_aliceDevice), earlier);
    }
}

// Registers, binds, announces a watcher and sends a heartbeat, in that order, since the later
// calls need the token and the id. Both pointers must be valid; they are written even when a later
// step fails. The machine's uuid is the name plus "-machine", which a caller can use to bind the
// same device again.
bool ServerApiTest::watchedDevice(ApiClient &api, const QString &name, QString *token, QString *deviceId)
{
    *token = api.registerUser(name);
    *deviceId = api.bind(*token, name + QStringLiteral("-machine"));
    return !deviceId->isEmpty() && api.post(watchingPath, {}, *token).ok()
        && api.post(heartbeatPath, {{QStringLiteral("device_id"), *deviceId}}, *token).ok();
}

ApiReply ServerApiTest::upload(ApiClient &api, const QString &token, const QString &deviceId, const QByteArray &jpeg)
{
    return api.post(uploadPath,
                    {{QStringLiteral("device_id"), deviceId}, {QStringLiteral("image"), QString::fromLatin1(jpeg.toBase64())}},
                    token);
}

// The heartbeat and the upload tell the host whether anyone of the account is looking; while
// nobody is, an upload keeps nothing.
void ServerApiTest::previewOnlyWhileWatched()
{
    // A fresh account, because watching holds for the whole account and alice is already being
    // watched after preview().
    const QString token = m_api->registerUser(QStringLiteral("ivy"));
    const QString id = m_api->bind(token, QStringLiteral("ivy-host"));
    const QJsonObject device{{QStringLiteral("device_id"), id}};
    ApiReply heartbeat = m_api->post(heartbeatPath, device, token);
    QVERIFY(heartbeat.ok());
    // Compared as a JSON value and not through toBool(), which would turn a missing field into
    // false and let this pass.
    QCOMPARE(heartbeat.data().value(QStringLiteral("watched")), QJsonValue(false));
    // The upload succeeds although the frame is dropped, so a host need not treat being unwatched
    // as an error; the flag in the reply tells it.
    ApiReply sent = upload(*m_api, token, id, fakeJpeg(100));
    QVERIFY(sent.ok());
    QCOMPARE(sent.data().value(QStringLiteral("watched")), QJsonValue(false));
    QVERIFY(m_server.storedFrame(id).isEmpty());

    // Another account watching changes nothing for this one.
    QVERIFY(m_api->post(watchingPath, {}, m_bob).ok());
    QCOMPARE(m_api->post(heartbeatPath, device, token).data().value(QStringLiteral("watched")), QJsonValue(false));

    const ApiReply watching = m_api->post(watchingPath, {}, token);
    QVERIFY(watching.ok());
    // The reply gives a number of seconds, which must be positive; a missing value would read as 0
    // and fail.
    QVERIFY(watching.data().value(QStringLiteral("seconds")).toInt() > 0);
    heartbeat = m_api->post(heartbeatPath, device, token);
    QCOMPARE(heartbeat.data().value(QStringLiteral("watched")), QJsonValue(true));
    sent = upload(*m_api, token, id, fakeJpeg(100));
    QCOMPARE(sent.data().value(QStringLiteral("watched")), QJsonValue(true));
    // The frame is kept now although the same bytes were dropped above: the watcher is the one
    // thing that changed.
    QCOMPARE(m_server.storedFrame(id), fakeJpeg(100));
}

// Only the device's own account sees or deletes its preview; any other is told that there is no
// such device, exactly as for a device that does not exist.
void ServerApiTest::previewOwnerOnly()
{
    QString token;
    QString id;
    QVERIFY(watchedDevice(*m_api, QStringLiteral("jack"), &token, &id));
    QVERIFY(upload(*m_api, token, id, fakeJpeg(300, 'j')).ok());

    // The owner gets the raw image bytes with an image content type, not the JSON envelope that
    // other replies use.
    const ApiReply own = m_api->get(previewPath(id), token);
    QCOMPARE(own.httpStatus, 200);
    QCOMPARE(own.body, fakeJpeg(300, 'j'));
    QCOMPARE(own.header("Content-Type"), QByteArray("image/jpeg"));

    const ApiReply other = m_api->get(previewPath(id), m_bob);
    QCOMPARE(other.httpStatus, 404);
    QCOMPARE(other.message(), QStringLiteral("设备不存在"));
    // Looks for the JPEG start bytes in the refusal, in case the image had been sent along with
    // the 404.
    QVERIFY(!other.body.contains("\xFF\xD8"));
    const ApiReply unknown = m_api->get(previewPath(QStringLiteral("999999")), m_bob);
    // An id that does not exist and one of another account must give the same text, or the
    // difference would tell bob which ids are in use.
    QCOMPARE(unknown.message(), other.message());
    const ApiReply anonymous = m_api->get(previewPath(id), QString());
    QCOMPARE(anonymous.httpStatus, 401);
    QCOMPARE(anonymous.message(), QStringLiteral("请先登录"));

    QCOMPARE(m_api->send("DELETE", previewPath(id), {}, m_bob).httpStatus, 404);
    QCOMPARE(m_api->send("DELETE", previewPath(id), {}, QString()).httpStatus, 401);
    // Read from the server's store after both refused deletions, so a request that answered 404 or
    // 401 but deleted anyway would be found.
    QCOMPARE(m_server.storedFrame(id), fakeJpeg(300, 'j'));
}

// The ETag names the bytes: asked again with it, an unchanged preview costs no body; a new
// one answers with its bytes and a new tag, and the same bytes again have the same tag.
void ServerApiTest::previewEtag()
{
    QString token;
    QString id;
    QVERIFY(watchedDevice(*m_api, QStringLiteral("kate"), &token, &id));
    // A device without a preview also gives 404, but with a different message from an unknown
    // device, as the owner may know the difference.
    const ApiReply none = m_api->get(previewPath(id), token);
    QCOMPARE(none.httpStatus, 404);
    QCOMPARE(none.message(), QStringLiteral("暂无预览"));

    // Both images are 500 bytes long, so a tag made from the size alone would not tell them apart.
    const QByteArray first = fakeJpeg(500, 'a');
    const QByteArray second = fakeJpeg(500, 'b');
    QVERIFY(upload(*m_api, token, id, first).ok());
    const ApiReply fresh = m_api->get(previewPath(id), token);
    QCOMPARE(fresh.httpStatus, 200);
    QCOMPARE(fresh.body, first);
    const QByteArray tag = fresh.header("ETag");
    QVERIFY2(tag.size() > 2 && tag.startsWith('"') && tag.endsWith('"'), tag.constData());
    // The C locale reads the English day and month names of an HTTP date whatever language the
    // machine is set to.
    const QDateTime taken = QLocale::c().toDateTime(QString::fromLatin1(fresh.header("Last-Modified")),
                                                    QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    QVERIFY2(taken.isValid(), fresh.header("Last-Modified").constData());
    QVERIFY(qAbs(taken.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    // Asks for the preview with a given If-None-Match value. It captures by reference, so it must
    // not outlive this method's id and token.
    const auto ask = [&](const QByteArray &ifNoneMatch) {
        return m_api->send("GET", previewPath(id), {}, token, {{"If-None-Match", ifNoneMatch}});
    };
    // The forms of the header that must match: the tag itself, its weak form, a list with the tag
    // in second place, and the star that matches any existing preview.
    for (const QByteArray &same : {tag, "W/" + tag, "\"x\", " + tag, QByteArray("*")}) {
        const ApiReply unchanged = ask(same);
        QCOMPARE(unchanged.httpStatus, 304);
        QVERIFY(unchanged.body.isEmpty());
        QCOMPARE(unchanged.header("ETag"), tag);
    }
    // A tag that matches nothing brings the full answer, so the 304s above are not given merely
    // because the header is present.
    QCOMPARE(ask("\"x\"").httpStatus, 200);

    QVERIFY(upload(*m_api, token, id, second).ok());
    const ApiReply changed = ask(tag);
    QCOMPARE(changed.httpStatus, 200);
    QCOMPARE(changed.body, second);
    QVERIFY(changed.header("ETag") != tag);
    QVERIFY(upload(*m_api, token, id, first).ok());
    // The first tag is valid again after another image came between, so the tag depends on the
    // content and not on the time or number of the upload.
    QCOMPARE(ask(tag).httpStatus, 304);
}

// A preview is kept no longer than it is the device's to show: the host deletes it (its switch
// turned off), the machine is bound anew, or the device goes offline.
void ServerApiTest::previewGoesAway()
{
    QString token;
    QString id;
    QVERIFY(watchedDevice(*m_api, QStringLiteral("liam"), &token, &id));
    QVERIFY(upload(*m_api, token, id, fakeJpeg(200)).ok());
    QVERIFY(m_api->send("DELETE", previewPath(id), {}, token).ok());
    QVERIFY(m_server.storedFrame(id).isEmpty());
    QCOMPARE(m_api->get(previewPath(id), token).httpStatus, 404);
    QVERIFY(m_api->send("DELETE", previewPath(id), {}, token).ok()); // none left: still fine

    QVERIFY(upload(*m_api, token, id, fakeJpeg(200)).ok());
    // "liam-machine" is the uuid that watchedDevice() made from the name, so this bind finds the
    // same device and returns its id. Its preview must be gone all the same.
    QCOMPARE(m_api->bind(token, QStringLiteral("liam-machine")), id);
    QVERIFY(m_server.storedFrame(id).isEmpty());

    // A server that counts a device offline one second after its heartbeat.
    TestServer quick;
    QVERIFY2(quick.start({QStringLiteral("--online-window"), QStringLiteral("1")}), qPrintable(quick.log()));
    ApiClient api(quick.baseUrl());
    // Token and id are overwritten here and belong to the quick server from now on; they no longer
    // name liam's device.
    QVERIFY(watchedDevice(api, QStringLiteral("mia"), &token, &id));
    QVERIFY(upload(api, token, id, fakeJpeg(200)).ok());
    // Polls, because the device goes offline by the passing of time and not by a request. The
    // limit of 20 seconds leaves room beyond the one-second window. The stored frame must then be
    // gone too, not just hidden.
    QTRY_COMPARE_WITH_TIMEOUT(api.get(previewPath(id), token).httpStatus, 404, 20000);
    QVERIFY(quick.storedFrame(id).isEmpty());
}

// Starts two sessions from the same viewer, one with a target device and one without, and ends
// each. Both may be open at once and must have different ids.
void ServerApiTest::sessionLifecycle()
{
    const QString token = m_api->registerUser(QStringLiteral("hank"));
    const QString viewer = m_api->bind(token, QStringLiteral("hank-viewer"));
    const QString host = m_api->bind(token, QStringLiteral("hank-host"));

    const ApiReply first = m_api->post(startPath,
                                       {{QStringLiteral("control_device_id"), viewer},
                                        {QStringLiteral("target_device_id"), host},
                                        {QStringLiteral("is_relay"), 0},
                                        {QStringLiteral("quality_level"), 1}},
                                       token);
    const ApiReply second = m_api->post(startPath,
                                        {{QStringLiteral("control_device_id"), viewer},
                                         {QStringLiteral("target_device_id"), QString()},
                                         {QStringLiteral("is_relay"), 1},
                                         {QStringLiteral("quality_level"), 2}},
                                        token);
    QVERIFY(first.ok() && second.ok());
    const QJsonValue firstId = first.data().value(QStringLiteral("session_id"));
    const QJsonValue secondId = second.data().value(QStringLiteral("session_id"));
    // The ids are JSON numbers, unlike device ids, which are strings. They are sent back as
    // numbers, since the end request refuses a session id given as text.
    QVERIFY(firstId.isDouble() && secondId.isDouble());
    QVERIFY(firstId.toInteger() != secondId.toInteger());

    QVERIFY(m_api->post(endPath, {{QStringLiteral("session_id"), firstId}, {QStringLiteral("status"), 2}}, token).ok());
    // Ending again (a retry) succeeds and keeps the first outcome.
    const QString after = m_server.snapshot();
    // The retry gives another status, 0 in place of 2. The unchanged snapshot shows that the first
    // one stayed and that no end time was written again.
    QVERIFY(m_api->post(endPath, {{QStringLiteral("session_id"), firstId}, {QStringLiteral("status"), 0}}, token).ok());
    QCOMPARE(m_server.snapshot(), after);
    QVERIFY(
        m_api->post(endPath, {{QStringLiteral("session_id"), secondId}, {QStringLiteral("status"), 0}}, token).ok());
}

// Requests that must be refused, each with the status and message expected. The braces in paths
// and bodies are placeholders that fill() replaces just before sending. Rows may name "alice" or
// "bob" for their tokens; other text apart from "none" is sent as the token itself.
void ServerApiTest::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("who"); // token: "alice", "bob", "none", or a literal token
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QByteArray hb = R"({"device_id":"{aliceDevice}"})";
    QTest::newRow("devices, no token") << QByteArray("GET") << devicesPath << "none" << QByteArray() << 401
                                       << "请先登录";
    // A token that is unknown gets a different message from no token at all, so a client can tell
    // an ended login from one never made.
    QTest::newRow("devices, made-up token")
        << QByteArray("GET") << devicesPath << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" << QByteArray() << 401
        << "登录已失效，请重新登录";
    QTest::newRow("heartbeat, no token") << QByteArray("POST") << heartbeatPath << "none" << hb << 401 << "请先登录";
    QTest::newRow("heartbeat, empty token")
        << QByteArray("POST") << heartbeatPath << "" << hb << 401 << "登录已失效，请重新登录";
    QTest::newRow("heartbeat, other account's device")
        << QByteArray("POST") << heartbeatPath << "bob" << hb << 404 << "设备不存在";
    QTest::newRow("heartbeat, unknown device") << QByteArray("POST") << heartbeatPath << "alice"
                                               << QByteArray(R"({"device_id":"999999"})") << 404 << "设备不存在";
    // A string that is no number is handled as a device that does not exist, with 404. A JSON
    // number in the next row is a wrong type and gets 400, as device ids travel as strings.
    QTest::newRow("heartbeat, device id not a number")
        << QByteArray("POST") << heartbeatPath << "alice" << QByteArray(R"({"device_id":"1 OR 1=1"})") << 404
        << "设备不存在";
    QTest::newRow("heartbeat, device id a number")
        << QByteArray("POST") << heartbeatPath << "alice" << QByteArray(R"({"device_id":1})") << 400
        << "参数类型错误: device_id";
    QTest::newRow("heartbeat, bad json") << QByteArray("POST") << heartbeatPath << "alice"
                                         << QByteArray(R"({"device_id":)") << 400 << "请求格式错误，需要JSON对象";
    QTest::newRow("heartbeat, json array") << QByteArray("POST") << heartbeatPath << "alice"
                                           << QByteArray(R"(["{aliceDevice}"])") << 400 << "请求格式错误，需要JSON对象";
    // The bytes FF FE cannot occur in UTF-8, so the body is refused as a whole and no replacement
    // characters are put in their place.
    QTest::newRow("heartbeat, not utf-8")
        << QByteArray("POST") << heartbeatPath << "alice" << QByteArray("{\"device_id\":\"\xff\xfe\"}") << 400
        << "请求格式错误，需要JSON对象";
    QTest::newRow("upload, other account's device")
        << QByteArray("POST") << uploadPath << "bob"
        << QByteArray(R"({"device_id":"{aliceDevice}","image":"/9j/AAAA"})") << 404 << "设备不存在";
    // The text starts like a proper JPEG in Base64, as "/9j/" decodes to FF D8 FF. The star is
    // outside the alphabet and must cause a refusal instead of being skipped.
    QTest::newRow("upload, not base64") << QByteArray("POST") << uploadPath << "alice"
                                        << QByteArray(R"({"device_id":"{aliceDevice}","image":"/9j/AA*A"})") << 400
                                        << "图片格式错误，需要Base64编码的JPEG";
    QTest::newRow("upload, image missing")
        << QByteArray("POST") << uploadPath << "alice" << QByteArray(R"({"device_id":"{aliceDevice}"})") << 400
        << "缺少参数: image";
    // The filler alone is 4 MiB, so the JSON around it takes the body over the limit. An image of
    // 2 MiB, the largest accepted, needs about 2.8 million characters and stays well below.
    QTest::newRow("upload, body over 4 MiB") << QByteArray("POST") << uploadPath << "alice"
                                             << QByteArray(R"({"device_id":"{aliceDevice}","image":"/9j/)")
            + QByteArray(4 * 1024 * 1024, 'A') + QByteArray(R"("})")
                                             << 413 << "请求内容过大";
    // 20000 bytes of password exceed the 16384 allowed for this path. The limits differ by path:
    // the upload rows may send far more.
    QTest::newRow("login, body over 16 KiB")
        << QByteArray("POST") << loginPath << "none"
        << QByteArray(R"({"account":"alice","password":")") + QByteArray(20000, 'p') + QByteArray(R"("})") << 413
        << "请求内容过大";
    QTest::newRow("bind, uuid missing") << QByteArray("POST") << bindPath << "alice"
                                        << QByteArray(R"({"name":"n","os_type":"linux","hostname":"h"})") << 400
                                        << "缺少参数: uuid";
    QTest::newRow("bind, uuid blank") << QByteArray("POST") << bindPath << "alice"
                                      << QByteArray(R"({"uuid":"  ","name":"n","os_type":"linux","hostname":"h"})")
                                      << 400 << "设备识别码不能为空";
    QTest::newRow("bind, name an object")
        << QByteArray("POST") << bindPath << "alice"
        << QByteArray(R"({"uuid":"u","name":{},"os_type":"linux","hostname":"h"})") << 400 << "参数类型错误: name";
    QTest::newRow("start, other account's control device")
        << QByteArray("POST") << startPath << "bob"
        << QByteArray(R"({"control_device_id":"{aliceDevice}","target_device_id":"","is_relay":1,"quality_level":2})")
        << 404 << "设备不存在";
    // The control device is alice's own, so the check gets as far as the target and answers with
    // the target's message, not the one in the row above.
    QTest::newRow("start, other account's target device")
        << QByteArray("POST") << startPath << "alice"
        << QByteArray(
               R"({"control_device_id":"{aliceDevice}","target_device_id":"{bobDevice}","is_relay":1,"quality_level":2})")
        << 404 << "目标设备不存在";
    QTest::newRow("start, is_relay a string")
        << QByteArray("POST") << startPath << "alice"
        << QByteArray(R"({"control_device_id":"{aliceDevice}","target_device_id":"","is_relay":"1","quality_level":2})")
        << 400 << "参数类型错误: is_relay";
    // A fraction is refused as a wrong type and not rounded to 2 or 3.
    QTest::newRow("start, quality a fraction")
        << QByteArray("POST") << startPath << "alice"
        << QByteArray(R"({"control_device_id":"{aliceDevice}","target_device_id":"","is_relay":1,"quality_level":2.5})")
        << 400 << "参数类型错误: quality_level";
    QTest::newRow("end, other account's session")
        << QByteArray("POST") << endPath << "bob" << QByteArray(R"({"session_id":{aliceSession},"status":0})") << 404
        << "会话不存在";
    QTest::newRow("end, unknown session") << QByteArray("POST") << endPath << "alice"
                                          << QByteArray(R"({"session_id":987654,"status":0})") << 404 << "会话不存在";
    QTest::newRow("end, session id as text")
        << QByteArray("POST") << endPath << "alice" << QByteArray(R"({"session_id":"{aliceSession}","status":0})")
        << 400 << "参数类型错误: session_id";
    QTest::newRow("end, status out of range")
        << QByteArray("POST") << endPath << "alice" << QByteArray(R"({"session_id":{aliceSession},"status":-1})") << 400
        << "参数超出范围: status";
    QTest::newRow("login, wrong password")
        << QByteArray("POST") << loginPath << "none" << QByteArray(R"({"account":"bob","password":"nope-nope"})") << 401
        << "账号或密码错误";
    QTest::newRow("login with GET") << QByteArray("GET") << loginPath << "none" << QByteArray() << 405
                                    << "请求方法不支持";
    QTest::newRow("unknown path") << QByteArray("POST") << QStringLiteral("/api/v1/users") << "alice"
                                  << QByteArray("{}") << 404 << "接口不存在";
    const QString relay = QStringLiteral("/api/v1/devices/{aliceDevice}/relay");
    // Only a request that passes the other checks learns that the service is off. The rows below
    // show that a missing token gives 401 and another account's device 404, even though no relay
    // is running.
    QTest::newRow("relay, service off") << QByteArray("POST") << relay << "alice" << QByteArray() << 503
                                        << "中继服务未开启";
    QTest::newRow("relay, other account's device")
        << QByteArray("POST") << relay << "bob" << QByteArray() << 404 << "设备不存在";
    QTest::newRow("relay, no token") << QByteArray("POST") << relay << "none" << QByteArray() << 401 << "请先登录";
    QTest::newRow("relay with GET") << QByteArray("GET") << relay << "alice" << QByteArray() << 405 << "请求方法不支持";
    // The + binds tighter than <<, so the tail joins the path before it goes into the table.
    QTest::newRow("relay, path with a tail") << QByteArray("POST") << relay + "/x"
                                             << "alice" << QByteArray() << 404 << "接口不存在";
    QTest::newRow("path with a tail") << QByteArray("GET") << QStringLiteral("/api/v1/devices/1") << "alice"
                                      << QByteArray() << 404 << "接口不存在";
    const QString preview = QStringLiteral("/api/v1/devices/{aliceDevice}/preview");
    QTest::newRow("preview, made-up token")
        << QByteArray("GET") << preview << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" << QByteArray() << 401
        << "登录已失效，请重新登录";
    QTest::newRow("preview, device id not a number")
        << QByteArray("GET") << QStringLiteral("/api/v1/devices/x/preview") << "alice" << QByteArray() << 404
        << "设备不存在";
    QTest::newRow("preview with POST") << QByteArray("POST") << preview << "alice" << QByteArray() << 405
                                       << "请求方法不支持";
    QTest::newRow("watching, no token") << QByteArray("POST") << watchingPath << "none" << QByteArray() << 401
                                        << "请先登录";
    QTest::newRow("watching with GET") << QByteArray("GET") << watchingPath << "alice" << QByteArray() << 405
                                       << "请求方法不支持";
}

// Sends one request and checks that the HTTP status and the code in the envelope agree, that the
// message is the expected one, and that nothing stored has changed.
void ServerApiTest::refusedRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, who);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);

    // Turns the row's word into a token. A null string stands for no token and an empty one for a
    // token that is blank; the rows expect a different message for each, so the two must not be
    // merged.
    QString token = who;
    if (who == QLatin1String("alice"))
        token = m_alice;
    else if (who == QLatin1String("bob"))
        token = m_bob;
    else if (who == QLatin1String("none"))
        token = QString();
    else if (who.isEmpty())
        token = QLatin1String("");

    const QString before = m_server.snapshot();
    const ApiReply reply = m_api->send(method, QString::fromUtf8(fill(path.toUtf8())), fill(body), token);
    // A transport failure is reported by itself first, since it would otherwise appear below as a
    // confusing mismatch of codes.
    QVERIFY2(reply.networkError.isEmpty(), qPrintable(reply.networkError));
    QCOMPARE(reply.code(), code);
    QCOMPARE(reply.message(), message);
    QCOMPARE(reply.httpStatus, code);
    QCOMPARE(m_server.snapshot(), before);
    // The server is still there and still answers.
    QVERIFY(m_api->get(devicesPath, m_alice).ok());
}

void ServerApiTest::accountLockout()
{
    // Ivan is registered with an e-mail address because the fifth attempt below uses it in place
    // of the name.
    QVERIFY(
        !m_api->registerUser(QStringLiteral("ivan"), QStringLiteral("right-pass"), QStringLiteral("ivan@example.com"))
             .isEmpty());
    const auto attempt = [this](const QString &account, const QString &password) {
        return m_api->post(loginPath, {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}});
    };
    // The first four failures get the ordinary message; the fifth is itself answered with the lock
    // message, not just the attempt after it.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(attempt(QStringLiteral("ivan"), QStringLiteral("wrong-%1").arg(i)).message(),
                 QStringLiteral("账号或密码错误"));
    // The fifth failure counts for the same account whichever of its names was typed.
    const QString locked = QStringLiteral("登录失败次数过多，请5分钟后再试");
    QCOMPARE(attempt(QStringLiteral("IVAN@example.com"), QStringLiteral("wrong-5")).message(), locked);
    // Locked means locked from here: the right password does not get in, and no token is issued.
    const QString before = m_server.snapshot();
    const ApiReply right = attempt(QStringLiteral("ivan"), QStringLiteral("right-pass"));
    QCOMPARE(right.message(), locked);
    QCOMPARE(right.code(), 429);
    // Issuing a token would change the stored data, so an equal snapshot shows that the right
    // password produced none.
    QCOMPARE(m_server.snapshot(), before);
    // Other accounts from the same address are not affected.
    QVERIFY(attempt(QStringLiteral("bob"), QStringLiteral("bob-pass1")).ok());
    // Nor is the account's owner at another address.
    RawHttp elsewhere(m_server.port(), QStringLiteral("127.0.0.2"));
    QVERIFY(elsewhere.open());
    elsewhere.send(RawHttp::post(loginPath,
                                 {{QStringLiteral("account"), QStringLiteral("ivan")},
                                  {QStringLiteral("password"), QStringLiteral("right-pass")}}));
    // Code 0 means success; the default of -1 makes a reply without a code fail.
    QCOMPARE(RawHttp::envelope(elsewhere.readResponse()).value(QStringLiteral("code")).toInt(-1), 0);
}

void ServerApiTest::addressLockout()
{
    // A server of its own with a limit of three failures. Locking the test's address on the shared
    // server would shut out the tests that follow.
    TestServer strict;
    QVERIFY2(strict.start({QStringLiteral("--address-failures"), QStringLiteral("3")}), qPrintable(strict.log()));
    ApiClient api(strict.baseUrl());
    QVERIFY(!api.registerUser(QStringLiteral("judy"), QStringLiteral("judy-pass")).isEmpty());
    const auto attempt = [&api](const QString &account, const QString &password) {
        return api.post(loginPath, {{QStringLiteral("account"), account}, {QStringLiteral("password"), password}});
    };
    // The accounts do not exist, yet the failures count against the address. Trying a new name
    // each time thus keeps the count of any one account low but does not avoid the lock.
    QVERIFY(!attempt(QStringLiteral("ghost1"), QStringLiteral("x")).ok());
    QVERIFY(!attempt(QStringLiteral("ghost2"), QStringLiteral("x")).ok());
    // Third failure from this address, each on a different account: the address is locked.
    QCOMPARE(attempt(QStringLiteral("ghost3"), QStringLiteral("x")).code(), 429);
    // Judy has made no failed attempt and her password is right: the refusal comes from the
    // address alone.
    QCOMPARE(attempt(QStringLiteral("judy"), QStringLiteral("judy-pass")).code(), 429);
}

// Many requests on one kept-alive connection, more bytes in all than one request may carry:
// the size guard counts per request, so none of them is refused.
void ServerApiTest::keepAliveConnection()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    // Spaces after a JSON value are allowed, so the body stays valid while growing beyond 1000
    // bytes. Forty of them come to more than 40,000 bytes on one connection.
    const QByteArray body = R"({"device_id":")" + m_aliceDevice.toUtf8() + R"("})" + QByteArray(1000, ' ');
    for (int i = 0; i < 40; ++i) {
        socket.write("POST /api/v1/device/heartbeat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Authorization: Bearer "
                     + m_alice.toUtf8()
                     + "\r\n"
                       "Content-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray response;
        qsizetype headEnd = -1;
        qint64 length = -1;
        // Reads until the head and the whole declared body have arrived, as a response may come in
        // several pieces. While the length is unknown the second condition is not evaluated. The 4
        // is the blank line's CRLF CRLF between head and body.
        while (length < 0 || response.size() < headEnd + 4 + length) {
            QVERIFY2(socket.waitForReadyRead(10000), qPrintable(QStringLiteral("request %1").arg(i)));
            response += socket.readAll();
            headEnd = response.indexOf("\r\n\r\n");
            if (headEnd >= 0 && length < 0) {
                // Lower-cased because header names may come in any case.
                const QByteArray head = response.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                QVERIFY(at >= 0);
                // The 15 is the length of "content-length:". The value runs from there to the next
                // CR, so "content-length: 27" gives " 27", which is trimmed and read as 27.
                length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
        }
        // Checked for each request before the next is sent, so a failure is reported for the very
        // request that caused it.
        QVERIFY2(response.startsWith("HTTP/1.1 200"), response.constData());
        QCOMPARE(QJsonDocument::fromJson(response.mid(headEnd + 4)).object().value(QStringLiteral("code")).toInt(-1),
                 0);
    }
}

// Requests the connection guard turns away before the HTTP library sees them: each answered
// with a status line, a failure envelope and a closed connection.
void ServerApiTest::refusedAtTheDoor_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("message");

    // The chunk of 5 bytes is complete but the closing chunk never comes, so the 411 has to be
    // decided from the head.
    QTest::newRow("chunked body") << QByteArray("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n")
                                  << QByteArray("411") << "请求需要声明内容长度";
    // The 17 KiB header line has no end, so the server must refuse it by size and cannot wait for
    // the blank line.
    QTest::newRow("head over 16 KiB") << QByteArray("GET /api/v1/devices HTTP/1.1\r\nX-Filler: ")
            + QByteArray(17 * 1024, 'f')
                                      << QByteArray("431") << "请求头过大";
    QTest::newRow("conflicting lengths") << QByteArray("POST /api/v1/login HTTP/1.1\r\nContent-Length: 2\r\n"
                                                       "Content-Length: 3\r\n\r\n{}")
                                         << QByteArray("400") << "请求格式错误";
    QTest::newRow("tab before the colon") << QByteArray("POST /api/v1/login HTTP/1.1\r\nContent-Length\t: 2\r\n\r\n{}")
                                          << QByteArray("400") << "请求格式错误";
    QTest::newRow("folded header line") << QByteArray(
        "POST /api/v1/login HTTP/1.1\r\nHost: x\r\n Content-Length: 2\r\n\r\n{}")
                                        << QByteArray("400") << "请求格式错误";
    QTest::newRow("bare LF line ends") << QByteArray("GET /api/v1/devices HTTP/1.1\nHost: x\n\n") << QByteArray("400")
                                       << "请求格式错误";
    // The whole declared body is sent, because the server reads a refused body to its end before
    // closing. Sending less would leave the test waiting for the close.
    QTest::newRow("declared body over the cap") << QByteArray("POST /api/v1/device/heartbeat HTTP/1.1\r\n"
                                                              "Content-Length: 100000\r\n\r\n")
            + QByteArray(100000, 'x') << QByteArray("413")
                                                << "请求内容过大";
}

void ServerApiTest::refusedAtTheDoor()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, status);
    QFETCH(QString, message);

    const QString before = m_server.snapshot();
    // A plain socket, since an ordinary HTTP client would not send heads as broken as these.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(raw);
    QByteArray response;
    // The server closes the connection after its answer (for a refused body, once the client
    // has sent all of it).
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15000))
        response += socket.readAll();
    // Picks up data that arrived together with the close, after which the loop is no longer
    // entered.
    response += socket.readAll();
    QVERIFY2(response.startsWith("HTTP/1.1 " + status), response.left(200).constData());
    // The body starts 4 bytes after the beginning of the blank line, and it must be an envelope
    // even though the request got no further than the guard.
    const QJsonObject envelope = QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(envelope.value(QStringLiteral("code")).toInt(), status.toInt());
    QCOMPARE(envelope.value(QStringLiteral("message")).toString(), message);
    QCOMPARE(m_server.snapshot(), before);
}

// Text fields at their length limits (counted in characters), and characters no stored text
// may hold.
void ServerApiTest::storedText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message"); // "" = accepted

    // Repeats a unit n times. A unit may be more than one UTF-16 code unit, as the emoji row
    // needs.
    const auto repeat = [](const QString &unit, int n) { return QJsonValue(unit.repeated(n)); };
    QTest::newRow("name of 64 characters") << "name" << repeat(QStringLiteral("名"), 64) << "";
    QTest::newRow("name of 65 characters") << "name" << repeat(QStringLiteral("名"), 65) << "参数过长: name";
    // An emoji takes two UTF-16 units, so this name has a QString size of 128 and is still
    // accepted: the limit of 64 counts characters, not units.
    QTest::newRow("name of 64 emoji") << "name" << repeat(QStringLiteral("😀"), 64) << "";
    QTest::newRow("os_type of 32 characters") << "os_type" << repeat(QStringLiteral("o"), 32) << "";
    QTest::newRow("os_type of 33 characters") << "os_type" << repeat(QStringLiteral("o"), 33) << "参数过长: os_type";
    QTest::newRow("hostname of 255 characters") << "hostname" << repeat(QStringLiteral("h"), 255) << "";
    QTest::newRow("hostname of 256 characters")
        << "hostname" << repeat(QStringLiteral("h"), 256) << "参数过长: hostname";
    QTest::newRow("uuid of 128 characters") << "uuid" << repeat(QStringLiteral("u"), 128) << "";
    QTest::newRow("uuid of 129 characters") << "uuid" << repeat(QStringLiteral("u"), 129) << "参数过长: uuid";
    QTest::newRow("name with a terminal escape")
        << "name" << QJsonValue(QStringLiteral("\x1b[2J被控端")) << "参数包含不允许的字符: name";
    // A line break could make one name look like two entries wherever names are written line by
    // line.
    QTest::newRow("name with a line break")
        << "name" << QJsonValue(QStringLiteral("被控端\n伪造")) << "参数包含不允许的字符: name";
    QTest::newRow("hostname with NUL") << "hostname" << QJsonValue(QString(QChar(0)) + QStringLiteral("pc"))
                                       << "参数包含不允许的字符: hostname";
    // D800 alone is half a pair and has no valid UTF-8 form, so it is refused and not replaced by
    // some other character.
    QTest::newRow("uuid with a lone surrogate")
        << "uuid" << QJsonValue(QString(QChar(0xD800))) << "参数包含不允许的字符: uuid";
}

// Puts the row's value into an otherwise valid bind request for alice. Accepted names are read
// back through the device list; refused values must leave the stored data unchanged.
void ServerApiTest::storedText()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);

    // The same machine each time, so accepted rows update one device instead of adding more.
    QJsonObject body{{QStringLiteral("uuid"), QStringLiteral("limits-machine")},
                     {QStringLiteral("name"), QStringLiteral("主控端")},
                     {QStringLiteral("os_type"), QStringLiteral("linux")},
                     {QStringLiteral("hostname"), QStringLiteral("pc")}};
    // Replaces the default for that one field. In the uuid rows this names another machine, so the
    // accepted one adds a device to alice's account.
    body.insert(field, value);
    const QString before = m_server.snapshot();
    const ApiReply reply = m_api->post(bindPath, body, m_alice);
    if (message.isEmpty()) {
        QVERIFY2(reply.ok(), qPrintable(reply.message()));
        if (field == QLatin1String("name")) {
            const QJsonObject device = findDevice(m_api->get(devicesPath, m_alice),
                                                  reply.data().value(QStringLiteral("device_id")).toString());
            QCOMPARE(device.value(QStringLiteral("name")), value);
        }
    } else {
        QCOMPARE(reply.message(), message);
        QCOMPARE(m_server.snapshot(), before);
    }
}

// Reads the fingerprint back through the public device list. The result is null when the device
// has none and undefined when the device is not listed, so isNull() passes for the first case
// alone.
QJsonValue ServerApiTest::fingerprintOf(const QString &token, const QString &deviceId)
{
    return findDevice(m_api->get(devicesPath, token), deviceId).value(QStringLiteral("fingerprint"));
}

// What bind and heartbeat accept as a fingerprint: 64 hex digits in either case, nothing else.
void ServerApiTest::fingerprintFormat_data()
{
    QTest::addColumn<QJsonValue>("sent");
    QTest::addColumn<QString>("stored");  // "" = refused
    QTest::addColumn<QString>("message"); // when refused

    const QString digest = digestOf("format test key");
    const QString refused = QStringLiteral("设备指纹格式错误");
    const QString wrongType = QStringLiteral("参数类型错误: fingerprint");
    // The digest written as pairs with colons between them, "ab:cd:...": 32 pairs and 31 colons,
    // 95 characters in all.
    QString colons;
    for (int i = 0; i < digest.size(); i += 2)
        colons += (i ? QStringLiteral(":") : QString()) + digest.mid(i, 2);

    QTest::newRow("lower case") << QJsonValue(digest) << digest << "";
    // Accepted in capitals but listed in lower case, so two reports of one key compare equal
    // however they were written.
    QTest::newRow("upper case") << QJsonValue(digest.toUpper()) << digest << "";
    QTest::newRow("mixed case") << QJsonValue(digest.left(32).toUpper() + digest.mid(32)) << digest << "";
    QTest::newRow("63 digits") << QJsonValue(digest.left(63)) << "" << refused;
    QTest::newRow("65 digits") << QJsonValue(digest + QLatin1Char('0')) << "" << refused;
    QTest::newRow("empty") << QJsonValue(QString(QLatin1String(""))) << "" << refused;
    QTest::newRow("non-hex letter") << QJsonValue(digest.left(63) + QLatin1Char('g')) << "" << refused;
    // The last character is a digit in Unicode but not in ASCII; a check that accepts any Unicode
    // digit would let it through.
    QTest::newRow("full-width digit") << QJsonValue(digest.left(63) + QStringLiteral("０")) << "" << refused;
    // The prefix and 62 digits make 64 characters, so the length is right and the letter x must be
    // what gets it refused.
    QTest::newRow("0x prefix, 64 characters") << QJsonValue(QStringLiteral("0x") + digest.left(62)) << "" << refused;
    QTest::newRow("leading space") << QJsonValue(QLatin1Char(' ') + digest) << "" << refused;
    QTest::newRow("colon-separated pairs") << QJsonValue(colons) << "" << refused;
    QTest::newRow("number") << QJsonValue(1234) << "" << wrongType;
    // Null does not mean "leave as it is" here; for that the field has to be left out.
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "" << wrongType;
    QTest::newRow("array") << QJsonValue(QJsonArray{digest}) << "" << wrongType;
}

void ServerApiTest::fingerprintFormat()
{
    QFETCH(QJsonValue, sent);
    QFETCH(QString, stored);
    QFETCH(QString, message);

    const QString uuid = QStringLiteral("format-machine");
    const QString earlier = digestOf("earlier key");
    // Runs each row against both requests, as bind and heartbeat must accept and refuse the same
    // values with the same messages.
    for (const QString &path : {bindPath, heartbeatPath}) {
        // From a known value, so that an accepted fingerprint shows as a change.
        const ApiReply reset = m_api->post(bindPath, bindRequest(uuid, earlier), m_carol);
        QVERIFY2(reset.ok(), qPrintable(reset.message()));
        const QString id = reset.data().value(QStringLiteral("device_id")).toString();
        // Both bodies carry the same value; a heartbeat names the device by its id, a bind by the
        // machine's uuid.
        const QJsonObject body = path == bindPath
            ? bindRequest(uuid, sent)
            : QJsonObject{{QStringLiteral("device_id"), id}, {QStringLiteral("fingerprint"), sent}};

        // Taken after the reset, which itself writes to the database; an earlier snapshot would
        // differ even for a refused value.
        const QString before = m_server.snapshot();
        const ApiReply reply = m_api->post(path, body, m_carol);
        if (stored.isEmpty()) {
            QCOMPARE(reply.httpStatus, 400);
            QCOMPARE(reply.code(), 400);
            QCOMPARE(reply.message(), message);
            QCOMPARE(m_server.snapshot(), before);
        } else {
            QVERIFY2(reply.ok(), qPrintable(path + QLatin1String(": ") + reply.message()));
            QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(stored));
        }
    }
}

// The stored fingerprint through a device's life: set when reported, kept when a request leaves
// it out, replaced by a new one, out of other accounts' reach.
void ServerApiTest::fingerprintUpdates()
{
    const QString uuid = QStringLiteral("carol-host");
    const QString first = digestOf("first host key");
    const QString second = digestOf("second host key");
    // Sends a heartbeat with or without the fingerprint, on the same rule as bindRequest():
    // Undefined leaves the field out.
    const auto heartbeat = [&](const QString &token, const QString &id, const QJsonValue &fingerprint) {
        QJsonObject body{{QStringLiteral("device_id"), id}};
        if (!fingerprint.isUndefined())
            body.insert(QStringLiteral("fingerprint"), fingerprint);
        return m_api->post(heartbeatPath, body, token);
    };

    const QString id =
        m_api->post(bindPath, bindRequest(uuid), m_carol).data().value(QStringLiteral("device_id")).toString();
    QVERIFY(!id.isEmpty());
    // A missing field would read as undefined, for which isNull() is false, so this also checks
    // that the field is listed.
    QVERIFY(fingerprintOf(m_carol, id).isNull()); // present, and null: none known yet

    QVERIFY(heartbeat(m_carol, id, first.toUpper()).ok());
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(first));
    // A heartbeat and then a bind without the field must both keep the stored value; treating its
    // absence as empty would erase the fingerprint at the next plain heartbeat.
    QVERIFY(heartbeat(m_carol, id, QJsonValue::Undefined).ok());
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(first));
    const ApiReply rebound = m_api->post(bindPath, bindRequest(uuid), m_carol);
    QCOMPARE(rebound.data().value(QStringLiteral("device_id")).toString(), id);
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(first));

    // The host made a new key: either request carries it.
    QVERIFY(m_api->post(bindPath, bindRequest(uuid, second), m_carol).ok());
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(second));
    // Goes back to the first key, so a replacement works in both directions and through the other
    // request.
    QVERIFY(heartbeat(m_carol, id, first).ok());
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(first));

    // Another account neither reaches the device by its id nor by binding the same machine.
    const QString before = m_server.snapshot();
    const ApiReply foreign = heartbeat(m_bob, id, second);
    QCOMPARE(foreign.code(), 404);
    QCOMPARE(foreign.message(), QStringLiteral("设备不存在"));
    QCOMPARE(m_server.snapshot(), before);
    // Bob binds the same uuid and gets a device of his own with its own fingerprint. Carol's must
    // stay as it was, which the last check confirms.
    const ApiReply bobBind = m_api->post(bindPath, bindRequest(uuid, second.toUpper()), m_bob);
    const QString bobDevice = bobBind.data().value(QStringLiteral("device_id")).toString();
    QVERIFY(!bobDevice.isEmpty() && bobDevice != id);
    QCOMPARE(fingerprintOf(m_bob, bobDevice), QJsonValue(second));
    QCOMPARE(fingerprintOf(m_carol, id), QJsonValue(first));
}

// Each bind hands out a fresh 32-byte secret, once: never listed, never logged.
void ServerApiTest::deviceSecretPerBind()
{
    const QString uuid = QStringLiteral("secret-machine");
    QSet<QByteArray> seen;
    QString id;
    for (int i = 0; i < 3; ++i) {
        const ApiReply reply = m_api->post(bindPath, bindRequest(uuid), m_carol);
        QVERIFY2(reply.ok(), qPrintable(reply.message()));
        // The id is empty in the first round and then has to stay the same: binding again changes
        // the secret but not the device.
        QVERIFY(id.isEmpty() || reply.data().value(QStringLiteral("device_id")).toString() == id);
        id = reply.data().value(QStringLiteral("device_id")).toString();
        const QString text = reply.data().value(QStringLiteral("device_secret")).toString();
        // Decoding stops with an error at a character outside the alphabet instead of skipping it,
        // so the length check below applies to a text that is Base64 throughout.
        const auto secret = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(secret);
        QCOMPARE(secret.decoded.size(), 32);
        seen.insert(secret.decoded);
        QVERIFY(!m_server.log().contains(text));
        const ApiReply list = m_api->get(devicesPath, m_carol);
        // This finds the key at the top level of the reply. The next check searches the whole
        // reply as text for the secret itself, at whatever depth and under whatever name.
        QVERIFY(!list.envelope.contains(QStringLiteral("device_secret")));
        QVERIFY(!QJsonDocument(list.envelope).toJson().contains(text.toLatin1()));
    }
    // The set holds the decoded secrets, so three entries mean that no bind repeated an earlier
    // one.
    QCOMPARE(seen.size(), 3);
}

// What a heartbeat accepts as its host's addresses: at most eight "IP:port" texts, IPv4 in
// dotted quads or IPv6 in brackets, ports 1 to 65535; anything else is refused whole.
void ServerApiTest::addressFormat_data()
{
    QTest::addColumn<QJsonValue>("sent");
    QTest::addColumn<QStringList>("stored"); // as listed when accepted
    QTest::addColumn<QString>("message");    // "" = accepted

    const QString bad = QStringLiteral("设备地址格式错误");
    const QString wrongType = QStringLiteral("参数类型错误: addresses");
    // Wraps a single text in an array, since the field is a list even for one address.
    const auto one = [](const char *text) { return QJsonValue(QJsonArray{QString::fromLatin1(text)}); };
    QJsonArray eight;
    QJsonArray nine;
    QStringList eightStored;
    // Builds both sides of the limit: the long list gets nine addresses, the other and its
    // expected result the first eight.
    for (int i = 1; i <= 9; ++i) {
        const QString address = QStringLiteral("10.0.0.%1:28080").arg(i);
        nine.append(address);
        if (i <= 8) {
            eight.append(address);
            eightStored << address;
        }
    }

    QTest::newRow("IPv4") << one("192.168.1.20:28080") << QStringList{"192.168.1.20:28080"} << "";
    // The address is stored in its shortest form, in lower case and with the run of zeros as "::",
    // so one address has one spelling. It also covers the lowest port, 1.
    QTest::newRow("IPv6 made canonical") << one("[FE80:0:0:0:0:0:0:1]:1") << QStringList{"[fe80::1]:1"} << "";
    QTest::newRow("highest port") << one("0.0.0.0:65535") << QStringList{"0.0.0.0:65535"} << "";
    // An empty list is a valid report and replaces the earlier one, unlike a missing field, which
    // leaves it.
    QTest::newRow("empty list") << QJsonValue(QJsonArray()) << QStringList() << "";
    QTest::newRow("eight") << QJsonValue(eight) << eightStored << "";
    QTest::newRow("nine") << QJsonValue(nine) << QStringList() << QStringLiteral("参数过长: addresses");
    QTest::newRow("port 0") << one("10.0.0.1:0") << QStringList() << bad;
    QTest::newRow("port 65536") << one("10.0.0.1:65536") << QStringList() << bad;
    // Leading zeros are refused in ports and octets alike, as some parsers read such numbers as
    // octal.
    QTest::newRow("port with a leading zero") << one("10.0.0.1:080") << QStringList() << bad;
    QTest::newRow("no port") << one("10.0.0.1") << QStringList() << bad;
    QTest::newRow("octet 256") << one("10.0.0.256:80") << QStringList() << bad;
    QTest::newRow("octet with a leading zero") << one("10.0.0.01:80") << QStringList() << bad;
    QTest::newRow("three parts") << one("10.0.1:80") << QStringList() << bad;
    QTest::newRow("host name") << one("office-pc:80") << QStringList() << bad;
    // Without brackets the last group cannot be told from a port: "fe80::1:80" is itself a valid
    // IPv6 address.
    QTest::newRow("IPv6 without brackets") << one("fe80::1:80") << QStringList() << bad;
    QTest::newRow("IPv6 with a zone") << one("[fe80::1%eth0]:80") << QStringList() << bad;
    QTest::newRow("IPv6 not an address") << one("[fe80:::1]:80") << QStringList() << bad;
    QTest::newRow("IPv4 in brackets") << one("[10.0.0.1]:80") << QStringList() << bad;
    QTest::newRow("space") << one(" 10.0.0.1:80") << QStringList() << bad;
    // The first address is fine, but the second lacks its port. The whole list is refused, and
    // addressFormat() checks that the good one was not stored.
    QTest::newRow("one bad among good") << QJsonValue(QJsonArray{"10.0.0.1:80", "10.0.0.2:"}) << QStringList() << bad;
    QTest::newRow("a string") << QJsonValue(QStringLiteral("10.0.0.1:80")) << QStringList() << wrongType;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QStringList() << wrongType;
    QTest::newRow("a number inside") << QJsonValue(QJsonArray{80}) << QStringList() << wrongType;
}

void ServerApiTest::addressFormat()
{
    QFETCH(QJsonValue, sent);
    QFETCH(QStringList, stored);
    QFETCH(QString, message);

    // With this machine carol has four devices: format-machine, carol-host, secret-machine and
    // address-machine. The quota is five, so one place is left for further tests on her account.
    const ApiReply bound = m_api->post(bindPath, bindRequest(QStringLiteral("address-machine")), m_carol);
    const QString id = bound.data().value(QStringLiteral("device_id")).toString();
    QVERIFY(!id.isEmpty());
    // From a known list, so that an accepted one shows as a change.
    QVERIFY(m_api->post(heartbeatPath, {{"device_id", id}, {"addresses", QJsonArray{"172.16.0.1:9"}}}, m_carol).ok());

    const QString before = m_server.snapshot();
    const ApiReply reply = m_api->post(heartbeatPath, {{"device_id", id}, {"addresses", sent}}, m_carol);
    // Read back for refused rows too, but compared only for accepted ones; the snapshot covers the
    // others.
    const QJsonArray listed =
        findDevice(m_api->get(devicesPath, m_carol), id).value(QStringLiteral("addresses")).toArray();
    if (message.isEmpty()) {
        QVERIFY2(reply.ok(), qPrintable(reply.message()));
        // The order must match as well as the content, since the lists are compared element by
        // element.
        QCOMPARE(listed.toVariantList(), QJsonArray::fromStringList(stored).toVariantList());
    } else {
        QCOMPARE(reply.httpStatus, 400);
        QCOMPARE(reply.message(), message);
        QCOMPARE(m_server.snapshot(), before);
    }
}

// The latest heartbeat's list is the one listed; one without the field leaves it; a device
// that never reported any lists an empty array.
void ServerApiTest::addressesFollowHeartbeats()
{
    const QString token = m_api->registerUser(QStringLiteral("hugo"));
    const QString id = m_api->bind(token, QStringLiteral("hugo-pc"));
    // Fetches the list anew at each call and returns the raw value, so a missing field would
    // differ from the empty array expected first.
    const auto listed = [&] {
        const QJsonObject device = findDevice(m_api->get(devicesPath, token), id);
        return device.value(QStringLiteral("addresses"));
    };
    QCOMPARE(listed(), QJsonValue(QJsonArray()));

    const QJsonArray first{"192.168.0.5:28080", "[2001:db8::5]:28080"};
    const QJsonArray second{"10.1.2.3:28081"};
    QVERIFY(m_api->post(heartbeatPath, {{"device_id", id}, {"addresses", first}}, token).ok());
    QCOMPARE(listed(), QJsonValue(first));
    // A plain heartbeat leaves the list alone, so a host that reports its addresses now and then
    // does not lose them in between.
    QVERIFY(m_api->post(heartbeatPath, {{"device_id", id}}, token).ok());
    QCOMPARE(listed(), QJsonValue(first));
    QVERIFY(m_api->post(heartbeatPath, {{"device_id", id}, {"addresses", second}}, token).ok());
    QCOMPARE(listed(), QJsonValue(second));

    // Another account cannot set them.
    const ApiReply foreign = m_api->post(heartbeatPath, {{"device_id", id}, {"addresses", first}}, m_bob);
    QCOMPARE(foreign.code(), 404);
    QCOMPARE(listed(), QJsonValue(second));
    // A re-bind keeps them.
    QVERIFY(m_api->post(bindPath, bindRequest(QStringLiteral("hugo-pc")), token).ok());
    QCOMPARE(listed(), QJsonValue(second));
}

// The tests talk to the server process over sockets, so a QCoreApplication without a GUI is enough
// and no display is needed.
QTEST_GUILESS_MAIN(ServerApiTest)
#include "test_server_api.moc"
