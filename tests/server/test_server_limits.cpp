// The server under clients that do not play by the rules: malformed and pipelined requests,
// slow senders, too many connections, registration floods, guessing behind a proxy. The real
// tarvo_server on loopback, spoken to byte by byte from several 127.x source addresses.
#include "ApiClient.h"
#include "RawHttp.h"
#include "TestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString loginPath = QStringLiteral("/api/v1/login");
const QString devicesPath = QStringLiteral("/api/v1/devices");
const QString heartbeatPath = QStringLiteral("/api/v1/device/heartbeat");

} // namespace

class ServerLimitsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void hiddenRequestRefused();
    void pipelinedAnswersInOrder();
    void bytesAheadOfAnAnswer();
    void slowHeadClosedAtDeadline();
    void closeWhenAsked_data();
    void closeWhenAsked();
    void connectionsPerAddress();
    void refusalsSummarised();
    void descriptorLimit();
    void registrationLimit();
    void signInDuringRegistrationFlood();
    void trustedProxy();
    void logLinesEscaped();

private:
    TestServer m_server;
    std::unique_ptr<ApiClient> m_api;
    QString m_alice; // token
    QString m_aliceDevice;
};

void ServerLimitsTest::initTestCase()
{
    if (const QString reason = TestServer::unavailableReason(); !reason.isEmpty())
        SKIP_OR_FAIL_WITHOUT_POSTGRES(reason);
    QVERIFY2(m_server.start(), qPrintable(m_server.log()));
    m_api = std::make_unique<ApiClient>(m_server.baseUrl());
    m_alice = m_api->registerUser(QStringLiteral("alice"), QStringLiteral("alice-pass"));
    QVERIFY(!m_alice.isEmpty());
    m_aliceDevice = m_api->bind(m_alice, QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"));
    QVERIFY(!m_aliceDevice.isEmpty());
}

void ServerLimitsTest::cleanupTestCase()
{
    m_server.stop();
}

// A space before the colon used to make the guard and the HTTP library disagree about where a
// request ends, and a request hidden in the "body" declaring a gigabyte was then buffered.
void ServerLimitsTest::hiddenRequestRefused()
{
    const QByteArray hidden = "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n";
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    client.send("POST /api/v1/device/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Length : "
                + QByteArray::number(hidden.size()) + "\r\n\r\n" + hidden);
    // The gigabyte starts coming; the server must answer and close instead of taking it.
    const QByteArray chunk(1024 * 1024, 'a');
    for (int i = 0; i < 16 && client.socket().state() == QAbstractSocket::ConnectedState; ++i)
        client.socket().write(chunk);
    const QByteArray response = client.readResponse();
    QCOMPARE(RawHttp::status(response), 400);
    QCOMPARE(RawHttp::envelope(response).value(QStringLiteral("message")).toString(), QStringLiteral("请求格式错误"));
    QVERIFY(client.waitForClose(15000));
    QVERIFY(m_api->get(devicesPath, m_alice).ok());
}

// Three requests in one write: three answers, in the order asked, although the first (a
// sign-in) is answered later than the others could be.
void ServerLimitsTest::pipelinedAnswersInOrder()
{
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    client.send(RawHttp::post(loginPath,
                              {{QStringLiteral("account"), QStringLiteral("alice")},
                               {QStringLiteral("password"), QStringLiteral("alice-pass")}})
                + RawHttp::post(heartbeatPath, {{QStringLiteral("device_id"), m_aliceDevice}}, m_alice)
                + RawHttp::request("GET", devicesPath, {}, m_alice));
    const QJsonObject login = RawHttp::envelope(client.readResponse());
    QVERIFY2(login.value(QStringLiteral("data")).toObject().contains(QStringLiteral("token")),
             QJsonDocument(login).toJson().constData());
    const QJsonObject heartbeat = RawHttp::envelope(client.readResponse());
    QCOMPARE(heartbeat.value(QStringLiteral("code")).toInt(-1), 0);
    QCOMPARE(heartbeat.value(QStringLiteral("data")).toObject(), QJsonObject({{QStringLiteral("watched"), false}}));
    const QJsonObject devices = RawHttp::envelope(client.readResponse());
    QVERIFY(devices.value(QStringLiteral("data")).toObject().value(QStringLiteral("devices")).isArray());
}

// While an answer is pending nothing more is read; a client that keeps sending regardless is
// cut off before its bytes add up.
void ServerLimitsTest::bytesAheadOfAnAnswer()
{
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    client.send(RawHttp::post(loginPath,
                              {{QStringLiteral("account"), QStringLiteral("alice")},
                               {QStringLiteral("password"), QStringLiteral("alice-pass")}})
                + QByteArray(512 * 1024, 'x'));
    QVERIFY(client.waitForClose(15000));
    QVERIFY(m_api->get(devicesPath, m_alice).ok());
}

// A byte every two seconds does not keep the connection: the head has a deadline of its own.
void ServerLimitsTest::slowHeadClosedAtDeadline()
{
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    QCOMPARE(RawHttp::status(client.dripUntilClosed("G", 2000, 30000)), 408);
}

void ServerLimitsTest::closeWhenAsked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("Connection: close") << QByteArray("GET /api/v1/devices HTTP/1.1\r\nHost: x\r\nConnection: close\r\n")
                                       << QByteArray();
    QTest::newRow("HTTP/1.0") << QByteArray("GET /api/v1/devices HTTP/1.0\r\n") << QByteArray();
}

void ServerLimitsTest::closeWhenAsked()
{
    QFETCH(QByteArray, request);
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    client.send(request + "Authorization: Bearer " + m_alice.toUtf8() + "\r\n\r\n");
    const QByteArray response = client.readResponse();
    QCOMPARE(RawHttp::status(response), 200);
    QVERIFY2(response.toLower().contains("\r\nconnection: close\r\n"), response.constData());
    QVERIFY(client.waitForClose(10000));
}

namespace {

// The status of an unauthenticated request on a new connection; 0 when it was refused.
int freshConnectionStatus(quint16 port)
{
    RawHttp client(port);
    if (!client.open())
        return 0;
    client.send(RawHttp::request("GET", devicesPath));
    return RawHttp::status(client.readResponse(2000));
}

} // namespace

// Each try is a new connection: once one is answered, its answer is kept. The server frees a
// place when it has seen the client close, which takes an event-loop turn on its side.
#define TRY_FRESH_CONNECTION_ANSWERED(port)                                                                            \
    do {                                                                                                               \
        int status = 0;                                                                                                \
        QTRY_VERIFY_WITH_TIMEOUT((status = status == 401 ? status : freshConnectionStatus(port)) == 401, 10000);       \
    } while (false)

void ServerLimitsTest::connectionsPerAddress()
{
    TestServer capped;
    QVERIFY2(capped.start({QStringLiteral("--connections-per-address"), QStringLiteral("3")}),
             qPrintable(capped.log()));
    std::vector<std::unique_ptr<RawHttp>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawHttp>(capped.port()));
        QVERIFY(held.back()->open());
        held.back()->send(RawHttp::request("GET", devicesPath));
        QCOMPARE(RawHttp::status(held.back()->readResponse()), 401);
    }
    RawHttp fourth(capped.port());
    QVERIFY(fourth.open()); // accepted by the kernel, then closed by the server
    QVERIFY(fourth.waitForClose(10000));
    RawHttp other(capped.port(), QStringLiteral("127.0.0.2"));
    QVERIFY(other.open());
    other.send(RawHttp::request("GET", devicesPath));
    QCOMPARE(RawHttp::status(other.readResponse()), 401);
    // A place freed is a place again.
    held.front().reset();
    TRY_FRESH_CONNECTION_ANSWERED(capped.port());
}

// A burst of refused connections is one summary line in the log, not one line each, so that a
// flood cannot flood the log.
void ServerLimitsTest::refusalsSummarised()
{
    constexpr int burst = 25;
    TestServer capped;
    QVERIFY2(capped.start({QStringLiteral("--connections-per-address"), QStringLiteral("1")}),
             qPrintable(capped.log()));
    RawHttp held(capped.port());
    QVERIFY(held.open());
    held.send(RawHttp::request("GET", devicesPath));
    QCOMPARE(RawHttp::status(held.readResponse()), 401);
    for (int i = 0; i < burst; ++i) {
        RawHttp refused(capped.port());
        QVERIFY(refused.open());
        QVERIFY(refused.waitForClose(10000));
    }

    static const QRegularExpression summary(QStringLiteral("refused (\\d+) connections from (\\d+) addresses"));
    int lines = 0;
    int refusedInAll = 0;
    const auto counted = [&](const QString &log) {
        lines = 0;
        refusedInAll = 0;
        for (auto it = summary.globalMatch(log); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            ++lines;
            refusedInAll += match.captured(1).toInt();
            if (match.captured(2) != QLatin1String("1"))
                return true; // reported below
        }
        return refusedInAll >= burst;
    };
    QVERIFY2(capped.waitForLog(counted, 60000), qPrintable(capped.log()));
    QCOMPARE(refusedInAll, burst);
    // One line, or two when the burst straddled the end of a period.
    QVERIFY2(lines <= 2, qPrintable(capped.log()));
    QVERIFY2(capped.log().contains(QStringLiteral(" connections from 1 addresses")), qPrintable(capped.log()));
}

// With few descriptors, connections beyond what the server can hold are refused at once
// instead of waiting unaccepted.
void ServerLimitsTest::descriptorLimit()
{
    if (TestServer::wantsPostgres())
        QSKIP("the descriptor count depends on the database client; SQLite shows it");
    TestServer small;
    small.setDescriptorLimit(48);
    QVERIFY2(small.start(), qPrintable(small.log()));
    std::vector<std::unique_ptr<RawHttp>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<RawHttp>(small.port(), QStringLiteral("127.0.0.%1").arg(20 + i)));
        QVERIFY(clients.back()->open());
        clients.back()->send(RawHttp::request("GET", devicesPath));
    }
    int answered = 0;
    for (auto &client : clients) {
        const QByteArray response = client->readResponse(10000);
        if (!response.isEmpty())
            ++answered;
        else
            QVERIFY2(client->waitForClose(1000), "a connection was neither answered nor refused");
    }
    QVERIFY(answered > 0);
    clients.clear();
    TRY_FRESH_CONNECTION_ANSWERED(small.port());
}

namespace {

QByteArray registrationRequest(const QString &name)
{
    return RawHttp::post(QStringLiteral("/api/v1/register"),
                         {{QStringLiteral("username"), name},
                          {QStringLiteral("email"), QString()},
                          {QStringLiteral("password"), QStringLiteral("password1")}});
}

QJsonObject registerFrom(quint16 port, const QString &source, const QString &name)
{
    RawHttp client(port, source);
    if (!client.open())
        return {};
    client.send(registrationRequest(name));
    return RawHttp::envelope(client.readResponse(30000));
}

} // namespace

void ServerLimitsTest::registrationLimit()
{
    TestServer limited;
    QVERIFY2(limited.start({QStringLiteral("--registrations-per-hour"), QStringLiteral("2")}),
             qPrintable(limited.log()));
    const QString local = QStringLiteral("127.0.0.1");
    QCOMPARE(registerFrom(limited.port(), local, QStringLiteral("quinn")).value(QStringLiteral("code")).toInt(-1), 0);
    QCOMPARE(registerFrom(limited.port(), local, QStringLiteral("rosa")).value(QStringLiteral("code")).toInt(-1), 0);
    const QJsonObject third = registerFrom(limited.port(), local, QStringLiteral("sven"));
    QCOMPARE(third.value(QStringLiteral("code")).toInt(-1), 429);
    QCOMPARE(third.value(QStringLiteral("message")).toString(), QStringLiteral("注册过于频繁，请稍后再试"));
    QCOMPARE(registerFrom(limited.port(), QStringLiteral("127.0.0.2"), QStringLiteral("sven"))
                 .value(QStringLiteral("code"))
                 .toInt(-1),
             0);
}

// Nine addresses register in parallel as fast as they can; a sign-in from a tenth is still
// served.
void ServerLimitsTest::signInDuringRegistrationFlood()
{
    TestServer server;
    QVERIFY2(server.start(), qPrintable(server.log()));
    QCOMPARE(registerFrom(server.port(), QStringLiteral("127.0.0.1"), QStringLiteral("victor"))
                 .value(QStringLiteral("code"))
                 .toInt(-1),
             0);
    std::vector<std::unique_ptr<RawHttp>> flood;
    for (int address = 0; address < 9; ++address) {
        for (int i = 0; i < 8; ++i) {
            flood.push_back(std::make_unique<RawHttp>(server.port(), QStringLiteral("127.0.1.%1").arg(address + 1)));
            QVERIFY(flood.back()->open());
            flood.back()->send(registrationRequest(QStringLiteral("flood%1x%2").arg(address).arg(i)));
        }
    }
    RawHttp victor(server.port());
    QVERIFY(victor.open());
    victor.send(RawHttp::post(loginPath,
                              {{QStringLiteral("account"), QStringLiteral("victor")},
                               {QStringLiteral("password"), QStringLiteral("password1")}}));
    const QJsonObject login = RawHttp::envelope(victor.readResponse(30000));
    QVERIFY2(login.value(QStringLiteral("code")).toInt(-1) == 0, QJsonDocument(login).toJson().constData());
    // Every flooding request is answered too, one way or the other.
    for (auto &client : flood)
        QVERIFY(RawHttp::envelope(client->readResponse(30000)).value(QStringLiteral("code")).isDouble());
}

// Behind a trusted proxy each client is counted by its forwarded address; anyone else's
// X-Forwarded-For is ignored.
void ServerLimitsTest::trustedProxy()
{
    TestServer proxied;
    QVERIFY2(proxied.start({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--account-failures"), QStringLiteral("2")}),
             qPrintable(proxied.log()));
    QCOMPARE(registerFrom(proxied.port(), QStringLiteral("127.0.0.1"), QStringLiteral("kate"))
                 .value(QStringLiteral("code"))
                 .toInt(-1),
             0);
    const auto login = [&](const QString &source, const QByteArray &forwardedFor, const QString &password) {
        RawHttp client(proxied.port(), source);
        if (!client.open())
            return -1;
        client.send(RawHttp::post(
            loginPath, {{QStringLiteral("account"), QStringLiteral("kate")}, {QStringLiteral("password"), password}},
            {}, "X-Forwarded-For: " + forwardedFor + "\r\n"));
        return RawHttp::envelope(client.readResponse(30000)).value(QStringLiteral("code")).toInt(-1);
    };
    const QString proxy = QStringLiteral("127.0.0.1");
    const QString wrong = QStringLiteral("wrong-pass");
    const QString right = QStringLiteral("password1");
    QCOMPARE(login(proxy, "203.0.113.5", wrong), 401);
    QCOMPARE(login(proxy, "203.0.113.5", wrong), 429);
    QCOMPARE(login(proxy, "203.0.113.5", right), 429);
    QCOMPARE(login(proxy, "198.51.100.9, 203.0.113.6", right), 0);
    // Not the proxy: the header names nobody.
    const QString stranger = QStringLiteral("127.0.0.3");
    QCOMPARE(login(stranger, "203.0.113.7", wrong), 401);
    QCOMPARE(login(stranger, "203.0.113.8", wrong), 429);
    QCOMPARE(login(stranger, "203.0.113.9", right), 429);
}

// A percent-encoded line break in a path must not start a line of its own in the log.
void ServerLimitsTest::logLinesEscaped()
{
    TestServer verbose;
    QVERIFY2(verbose.start({QStringLiteral("--verbose")}), qPrintable(verbose.log()));
    RawHttp client(verbose.port());
    QVERIFY(client.open());
    client.send(RawHttp::request("GET", QStringLiteral("/api/v1/%0A2026-01-01T00:00:00%20info%20forged")));
    QCOMPARE(RawHttp::status(client.readResponse()), 404);
    verbose.stop();
    const QString log = verbose.log();
    QVERIFY2(log.contains(QStringLiteral("/api/v1/\\u000a2026-01-01T00:00:00 info forged")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("\n2026-01-01T00:00:00 info forged")));
}

QTEST_GUILESS_MAIN(ServerLimitsTest)
#include "test_server_limits.moc"
