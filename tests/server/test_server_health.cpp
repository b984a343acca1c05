// /healthz and /metrics: served on their own listener and nowhere else, the health check
// following the database, and the counters following real requests to the real tarvo_server.
#include "ApiClient.h"
#include "RawHttp.h"
#include "TestServer.h"

#include <QJsonDocument>
#include <QTest>

// Runs one server with a second listener for health and metrics, sends raw HTTP to both ports and
// judges the replies. Most checks read the metrics text, make a request, read the text again and
// compare one series, so they measure differences and not totals. Qt Test calls initTestCase
// first, which sets the metrics port the helpers rely on. Users, devices and counts stay in the
// shared server from one test to the next, while the database failure is tried on a server of its
// own.
class ServerHealthTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void servedOnItsOwnPort_data();
    void servedOnItsOwnPort();
    void countersFollowRequests_data();
    void countersFollowRequests();
    void histogramBucketsAddUp();
    void onlineDevicesCounted();
    void unhealthyWithoutDatabase();

private:
    QByteArray get(quint16 port, const QString &path);
    QByteArray metrics();
    double sample(const QByteArray &metricsText, const QByteArray &series);

    TestServer m_server;
    quint16 m_metricsPort = 0;
};

// Opens a new connection for each call and returns the raw response, status line and headers
// included, or an empty array when the connection fails.
QByteArray ServerHealthTest::get(quint16 port, const QString &path)
{
    RawHttp client(port);
    if (!client.open())
        return {};
    client.send(RawHttp::request("GET", path));
    return client.readResponse();
}

QByteArray ServerHealthTest::metrics()
{
    const QByteArray response = get(m_metricsPort, QStringLiteral("/metrics"));
    // Keeps what follows the blank line that ends the headers. For an empty response indexOf gives
    // -1, the result is empty too, and sample then reads 0.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

// The value of one series ("name{labels}"); 0 when it has not been written yet.
double ServerHealthTest::sample(const QByteArray &metricsText, const QByteArray &series)
{
    for (const QByteArray &line : metricsText.split('\n')) {
        // The added space makes the match exact: a longer name with the same beginning, or the
        // same name with labels, is passed over. For "tarvo_devices_online 3" the series has 20
        // characters, so the number is read from position 21.
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    return 0;
}

void ServerHealthTest::initTestCase()
{
    if (const QString reason = TestServer::unavailableReason(); !reason.isEmpty())
        SKIP_OR_FAIL_WITHOUT_POSTGRES(reason);
    // Picked before the start because the port goes on the server's command line, and kept because
    // metrics() needs it later.
    m_metricsPort = TestServer::freeTcpPort();
    QVERIFY(m_metricsPort != 0);
    QVERIFY2(m_server.start({QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(m_metricsPort)}),
             qPrintable(m_server.log()));
}

void ServerHealthTest::cleanupTestCase()
{
    m_server.stop();
}

void ServerHealthTest::servedOnItsOwnPort_data()
{
    QTest::addColumn<bool>("onMetricsPort");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bodyStart");

    QTest::newRow("health") << true << "/healthz" << 200 << QByteArray("ok\n");
    QTest::newRow("metrics") << true << "/metrics" << 200 << QByteArray("# HELP ");
    // From here on bodyStart is empty, which any body starts with, so these rows check the status
    // alone.
    QTest::newRow("no API there") << true << "/api/v1/devices" << 404 << QByteArray();
    QTest::newRow("no health on the API") << false << "/healthz" << 404 << QByteArray();
    QTest::newRow("no metrics on the API") << false << "/metrics" << 404 << QByteArray();
}

void ServerHealthTest::servedOnItsOwnPort()
{
    QFETCH(bool, onMetricsPort);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, bodyStart);

    const QByteArray response = get(onMetricsPort ? m_metricsPort : m_server.port(), path);
    QCOMPARE(RawHttp::status(response), status);
    QVERIFY2(response.mid(response.indexOf("\r\n\r\n") + 4).startsWith(bodyStart), response.constData());
}

void ServerHealthTest::countersFollowRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QByteArray>("series"); // goes up by one

    const QJsonObject newUser{{"username", "mia"}, {"email", ""}, {"password", "mia-password"}};
    // The account is the one the first row registers, so the login rows have to come after it.
    const QJsonObject wrongPassword{{"account", "mia"}, {"password", "not-her-password"}};
    QTest::newRow("registration") << QByteArray("POST") << "/api/v1/register" << newUser
                                  << QByteArray("tarvo_registrations_total");
    // Uses another name because mia is already registered by the time this row runs.
    QTest::newRow("registration by route")
        << QByteArray("POST") << "/api/v1/register"
        << QJsonObject{{"username", "noa"}, {"email", ""}, {"password", "noa-password"}}
        << QByteArray(R"(tarvo_api_requests_total{route="/api/v1/register",status="200"})");
    QTest::newRow("login refused") << QByteArray("POST") << "/api/v1/login" << wrongPassword
                                   << QByteArray(R"(tarvo_logins_refused_total{reason="password"})");
    QTest::newRow("login refused by route")
        << QByteArray("POST") << "/api/v1/login" << wrongPassword
        << QByteArray(R"(tarvo_api_requests_total{route="/api/v1/login",status="401"})");
    QTest::newRow("route pattern, not the path")
        << QByteArray("POST") << "/api/v1/devices/some-device/relay" << QJsonObject()
        << QByteArray(R"(tarvo_api_requests_total{route="/api/v1/devices/{device_id}/relay",status="401"})");
    // One shared label keeps made-up paths from adding a series each.
    QTest::newRow("unknown paths together") << QByteArray("GET") << "/admin/secret" << QJsonObject()
                                            << QByteArray(R"(tarvo_api_requests_total{route="other",status="404"})");
    QTest::newRow("wrong method") << QByteArray("GET") << "/api/v1/login" << QJsonObject()
                                  << QByteArray(R"(tarvo_api_requests_total{route="/api/v1/login",status="405"})");
    // Without labels this series covers all routes. It may rise by one only, so reading the
    // metrics must not be counted as an API request.
    QTest::newRow("every request timed") << QByteArray("GET") << "/api/v1/devices" << QJsonObject()
                                         << QByteArray("tarvo_api_request_duration_seconds_count");
}

void ServerHealthTest::countersFollowRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QByteArray, series);

    // Earlier rows leave their counts behind. The refused login is sent by two rows, so the second
    // finds its 401 series at 1 and expects 2. A series not yet written reads as 0 and must appear
    // as 1.
    const double before = sample(metrics(), series);
    RawHttp client(m_server.port());
    QVERIFY(client.open());
    client.send(method == "GET" ? RawHttp::request(method, path) : RawHttp::post(path, body));
    // The counters are read only after an answer has come. Its status is not compared here; where
    // it matters, it is part of the series label.
    QVERIFY(RawHttp::status(client.readResponse(60000)) != 0);
    const QByteArray after = metrics();
    QVERIFY2(sample(after, series) == before + 1, after.constData());
}

// The buckets are cumulative: each holds at least the one before, and +Inf holds them all.
void ServerHealthTest::histogramBucketsAddUp()
{
    get(m_server.port(), QStringLiteral("/api/v1/devices"));
    // All samples below come from this one text, so a request counted in between cannot make them
    // disagree.
    const QByteArray text = metrics();
    const QByteArray name = "tarvo_api_request_duration_seconds";
    double previous = 0;
    // The bounds must stay in ascending order. A single request of 7 ms would give 0, 1, 1, 1, 1,
    // 1. A missing bucket reads as 0 and fails once an earlier one holds something.
    for (const QByteArray bound : {"0.005", "0.01", "0.1", "1", "10", "+Inf"}) {
        const double count = sample(text, name + "_bucket{le=\"" + bound + "\"}");
        QVERIFY2(count >= previous, text.constData());
        previous = count;
    }
    // After the loop previous is the +Inf bucket, which holds at least the request made above.
    QVERIFY2(previous >= 1, text.constData());
    QCOMPARE(previous, sample(text, name + "_count"));
    QVERIFY(sample(text, name + "_sum") > 0);
}

// A device that has just sent its heartbeat is online.
void ServerHealthTest::onlineDevicesCounted()
{
    ApiClient api(m_server.baseUrl());
    const QString token = api.registerUser(QStringLiteral("oona"));
    QVERIFY(!token.isEmpty());
    // Read before the device is bound, so binding and heartbeat together must add exactly one.
    const double before = sample(metrics(), "tarvo_devices_online");
    const QString device = api.bind(token, QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001"));
    QVERIFY(!device.isEmpty());
    QVERIFY(api.post(QStringLiteral("/api/v1/device/heartbeat"), {{QStringLiteral("device_id"), device}}, token).ok());
    QCOMPARE(sample(metrics(), "tarvo_devices_online"), before + 1);
}

void ServerHealthTest::unhealthyWithoutDatabase()
{
    if (!TestServer::wantsPostgres())
        QSKIP("a SQLite file stays readable through the server's open descriptor; the PostgreSQL run covers this");
    // A separate server, because its database is dropped while it runs.
    TestServer server;
    const quint16 port = TestServer::freeTcpPort();
    QVERIFY2(server.start({QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:%1").arg(port)}),
             qPrintable(server.log()));
    // Healthy first, so that the 503 below can be put down to the dropped database.
    QCOMPARE(RawHttp::status(get(port, QStringLiteral("/healthz"))), 200);
    QVERIFY(server.dropDatabase());
    const QByteArray response = get(port, QStringLiteral("/healthz"));
    QCOMPARE(RawHttp::status(response), 503);
    QVERIFY2(response.contains("database"), response.constData());
}

// Supplies a main with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(ServerHealthTest)
#include "test_server_health.moc"
