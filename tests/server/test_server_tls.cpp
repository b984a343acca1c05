// HTTPS ends in the server itself, before the request guard: every limit that holds on a plain
// connection (whole requests only, deadlines, size limits, connections per address) must hold
// on an encrypted one, and a client that never finishes its handshake must not keep a place.
// The real tarvo_server on loopback with a self-signed certificate made here.
#include "RawHttp.h"
#include "TestServer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString loginPath = QStringLiteral("/api/v1/login");
const QString devicesPath = QStringLiteral("/api/v1/devices");
const QString heartbeatPath = QStringLiteral("/api/v1/device/heartbeat");

} // namespace

class ServerTlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pipelinedAnswersInOrder();
    void oversizedBodyRefused();
    void plainHttpRefused_data();
    void plainHttpRefused();
    void stalledHandshakeCut();
    void slowHeadClosedAtDeadline();
    void connectionsPerAddress();

private:
    QStringList tlsArguments() const;

    QTemporaryDir m_keys;
    TestServer m_server;
    QString m_token;
};

QStringList ServerTlsTest::tlsArguments() const
{
    return {QStringLiteral("--tls-cert"), m_keys.filePath(QStringLiteral("cert.pem")), QStringLiteral("--tls-key"),
            m_keys.filePath(QStringLiteral("key.pem"))};
}

void ServerTlsTest::initTestCase()
{
    if (const QString reason = TestServer::unavailableReason(); !reason.isEmpty())
        SKIP_OR_FAIL_WITHOUT_POSTGRES(reason);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                   "-subj", "/CN=127.0.0.1", "-keyout", m_keys.filePath("key.pem"), "-out",
                   m_keys.filePath("cert.pem")});
    QVERIFY2(openssl.waitForFinished(60000) && openssl.exitCode() == 0,
             qPrintable(QString::fromUtf8(openssl.readAllStandardError())));
    QVERIFY2(m_server.start(tlsArguments()), qPrintable(m_server.log()));

    RawHttp client(m_server.port());
    QVERIFY(client.openTls());
    client.send(RawHttp::post(QStringLiteral("/api/v1/register"),
                              {{QStringLiteral("username"), QStringLiteral("tina")},
                               {QStringLiteral("email"), QString()},
                               {QStringLiteral("password"), QStringLiteral("tina-pass")}}));
    const QJsonObject registered = RawHttp::envelope(client.readResponse(30000));
    m_token = registered.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    QVERIFY2(!m_token.isEmpty(), QJsonDocument(registered).toJson().constData());
}

void ServerTlsTest::cleanupTestCase()
{
    m_server.stop();
}

// Several requests in one encrypted write are handed on one at a time and answered in order,
// the sign-in (answered later, off the event loop) first.
void ServerTlsTest::pipelinedAnswersInOrder()
{
    RawHttp client(m_server.port());
    QVERIFY(client.openTls());
    client.send(RawHttp::post(loginPath,
                              {{QStringLiteral("account"), QStringLiteral("tina")},
                               {QStringLiteral("password"), QStringLiteral("tina-pass")}})
                + RawHttp::request("GET", devicesPath, {}, m_token) + RawHttp::request("GET", devicesPath));
    const QJsonObject login = RawHttp::envelope(client.readResponse(30000));
    QVERIFY2(login.value(QStringLiteral("data")).toObject().contains(QStringLiteral("token")),
             QJsonDocument(login).toJson().constData());
    const QJsonObject devices = RawHttp::envelope(client.readResponse());
    QVERIFY(devices.value(QStringLiteral("data")).toObject().value(QStringLiteral("devices")).isArray());
    QCOMPARE(RawHttp::status(client.readResponse()), 401);
}

// The body limit is judged on the decrypted head, before the body is taken.
void ServerTlsTest::oversizedBodyRefused()
{
    RawHttp client(m_server.port());
    QVERIFY(client.openTls());
    client.send("POST /api/v1/device/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Content-Length: 100000000\r\n\r\n{");
    const QByteArray response = client.readResponse();
    QCOMPARE(RawHttp::status(response), 413);
    QCOMPARE(RawHttp::envelope(response).value(QStringLiteral("message")).toString(), QStringLiteral("请求内容过大"));
    QVERIFY(client.waitForClose(15000));
}

// Plain HTTP to the HTTPS port fails the handshake: nothing is answered, the connection is
// closed, and the server goes on serving.
// An operator who points a plain client at the HTTPS port is told so, as web servers do; bytes
// that are neither TLS nor HTTP get nothing.
void ServerTlsTest::plainHttpRefused_data()
{
    QTest::addColumn<QByteArray>("opening");
    QTest::addColumn<int>("status"); // 0: closed without an answer

    QTest::newRow("plain HTTP") << RawHttp::request("GET", devicesPath) << 400;
    QTest::newRow("plain HTTP with a body")
        << RawHttp::post(loginPath, {{QStringLiteral("account"), QStringLiteral("tina")}}) << 400;
    QTest::newRow("neither TLS nor HTTP") << QByteArray("\x01\x02 hello\r\n", 10) << 0;
    QTest::newRow("lower-case method") << QByteArray("get / HTTP/1.1\r\n\r\n") << 0;
}

void ServerTlsTest::plainHttpRefused()
{
    QFETCH(QByteArray, opening);
    QFETCH(int, status);

    RawHttp plain(m_server.port());
    QVERIFY(plain.open());
    plain.send(opening);
    const QByteArray answer = plain.readResponse();
    QCOMPARE(RawHttp::status(answer), status);
    if (status != 0)
        QVERIFY2(answer.contains("\r\nConnection: close\r\n"), answer.constData());
    QVERIFY(plain.waitForClose(15000));

    RawHttp client(m_server.port());
    QVERIFY(client.openTls());
    client.send(RawHttp::request("GET", devicesPath, {}, m_token));
    QCOMPARE(RawHttp::status(client.readResponse()), 200);
}

// A handshake begun and never finished is cut at the head deadline; waiting politely for it to
// end would keep the connection for good.
void ServerTlsTest::stalledHandshakeCut()
{
    RawHttp client(m_server.port(), QStringLiteral("127.0.0.5"));
    QVERIFY(client.open());
    client.send(QByteArray::fromHex("160301")); // the start of a record, and no more
    QSignalSpy closed(&client.socket(), &QTcpSocket::disconnected);
    QVERIFY(closed.wait(30000));
}

// A byte every two seconds after the handshake does not keep the connection either.
void ServerTlsTest::slowHeadClosedAtDeadline()
{
    RawHttp client(m_server.port());
    QVERIFY(client.openTls());
    QCOMPARE(RawHttp::status(client.dripUntilClosed("G", 2000, 30000)), 408);
}

// Counted from the moment of acceptance, before any handshake: connections still in their
// handshake hold places too, and a place freed is a place again.
void ServerTlsTest::connectionsPerAddress()
{
    TestServer capped;
    QVERIFY2(
        capped.start(tlsArguments() + QStringList{QStringLiteral("--connections-per-address"), QStringLiteral("2")}),
        qPrintable(capped.log()));
    RawHttp answered(capped.port());
    QVERIFY(answered.openTls());
    answered.send(RawHttp::request("GET", devicesPath));
    QCOMPARE(RawHttp::status(answered.readResponse()), 401);
    auto handshaking = std::make_unique<RawHttp>(capped.port());
    QVERIFY(handshaking->open());

    RawHttp third(capped.port());
    QVERIFY(third.open()); // accepted by the kernel, then closed by the server
    QVERIFY(third.waitForClose(10000));
    RawHttp other(capped.port(), QStringLiteral("127.0.0.2"));
    QVERIFY(other.openTls());
    other.send(RawHttp::request("GET", devicesPath));
    QCOMPARE(RawHttp::status(other.readResponse()), 401);

    handshaking.reset();
    int status = 0;
    QTRY_VERIFY_WITH_TIMEOUT((status = status == 401 ? status : [&] {
                                  RawHttp fresh(capped.port());
                                  if (!fresh.openTls())
                                      return 0;
                                  fresh.send(RawHttp::request("GET", devicesPath));
                                  return RawHttp::status(fresh.readResponse(2000));
                              }()) == 401,
                             10000);
}

QTEST_GUILESS_MAIN(ServerTlsTest)
#include "test_server_tls.moc"
