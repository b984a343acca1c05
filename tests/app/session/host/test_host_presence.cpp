// Presence against the real tarvo_server on loopback: the heartbeat at once and then on its
// period; previews only while sharing, with the switch on, while the account looks, and only
// when the screen changed (counted at the server); the stored preview forgotten when sharing
// stops or the switch goes off; nothing for an empty device id. The periods are shortened
// through the presence's own setting, never in the product.
#include "ApiClient.h"
#include "BackendRequest.h"
#include "BackendTestSupport.h"
#include "HostPresence.h"
#include "HostPage.h"
#include "SecureTestSupport.h"
#include "SharingServer.h"
#include "TestServer.h"
#include "XTestScreen.h"

#include <QImage>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

using namespace std::chrono_literals;

class TestHostPresence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void heartbeatAtOnce();
    void heartbeatOnItsPeriod();
    void nothingUploadedUnlessOffered_data();
    void nothingUploadedUnlessOffered();
    void unchangedScreenUploadsNothing();
    void stoppingForgetsThePreview_data();
    void stoppingForgetsThePreview();
    void emptyDeviceIdSendsNothing();
    void serverSawOnlyGoodRequests();

private:
    // One account of its own with one bound device, signed in on a fresh AuthService.
    struct Account
    {
        QString token;
        QString deviceId;
        std::unique_ptr<AuthService> auth;
    };
    Account newAccount();
    void watch(const Account &account);
    void countAnswers(HostPresence &presence);
    // Counts its answers and starts it at the short test periods: a heartbeat every 100 ms, an
    // upload chance every 20 ms.
    void begin(HostPresence &presence);
    // Uploads the backend has taken so far, once every call made here has been answered and
    // logged.
    int uploadsAtServer();
    // A sharing server with the core up, sharing unless `sharing` is false (then started and
    // stopped again, as after "停止共享").
    void startServer(SharingServer &server, bool sharing);

    TestHostKeys m_keys;
    TestServer m_backend;
    ScratchHome m_home;
    std::unique_ptr<AuthService> m_auth;
    QString m_token;
    QString m_deviceId;
    int m_heartbeats = 0;
    int m_uploads = 0;
};

void TestHostPresence::initTestCase()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the token goes to the key file, the display stays
    QVERIFY2(m_backend.start({QStringLiteral("--verbose")}), qPrintable(m_backend.log()));
    Account account = newAccount();
    QVERIFY(!account.deviceId.isEmpty());
    m_token = account.token;
    m_deviceId = account.deviceId;
    m_auth = std::move(account.auth);
}

TestHostPresence::Account TestHostPresence::newAccount()
{
    ApiClient api(m_backend.baseUrl());
    Account account;
    account.token = api.registerUser(QStringLiteral("host%1").arg(QRandomGenerator::global()->bounded(1000000)));
    account.deviceId = api.bind(account.token, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    account.auth = std::make_unique<AuthService>();
    restoreSession(*account.auth, m_home, m_backend.baseUrl(), account.token);
    return account;
}

void TestHostPresence::watch(const Account &account)
{
    QVERIFY(ApiClient(m_backend.baseUrl()).post(QStringLiteral("/api/v1/devices/watching"), {}, account.token).ok());
}

void TestHostPresence::countAnswers(HostPresence &presence)
{
    connect(&presence, &HostPresence::heartbeatAnswered, this, [this] { ++m_heartbeats; });
    connect(&presence, &HostPresence::previewUploaded, this, [this] { ++m_uploads; });
}

void TestHostPresence::begin(HostPresence &presence)
{
    countAnswers(presence);
    presence.setIntervals(100ms, 20ms, 100ms);
    presence.startHeartbeat();
    presence.startFrameUpload();
}

int TestHostPresence::uploadsAtServer()
{
    [&] { QTRY_COMPARE(tarvo::backendCallsInFlight(), 0); }();
    // The server logs each answer before it sends it: once a later request's line is in, every
    // line before it is too.
    const QString marker = QStringLiteral("GET /api/v1/devices -> 200");
    m_backend.waitForLog([](const QString &) { return true; }, 0);
    const qsizetype markers = m_backend.log().count(marker);
    ApiClient(m_backend.baseUrl()).get(QStringLiteral("/api/v1/devices"), m_token);
    m_backend.waitForLog([&](const QString &log) { return log.count(marker) > markers; }, 10000);
    return int(m_backend.log().count(QStringLiteral("POST /api/v1/frame/upload -> 200")));
}

void TestHostPresence::startServer(SharingServer &server, bool sharing)
{
    server.setSecurity(m_keys.identity(), m_keys.access());
    server.initCore();
    server.startSharing();
    QTRY_VERIFY(server.isSharing());
    if (!sharing) {
        server.stopSharing();
        QCOMPARE(HostPage::statusText(server), QStringLiteral("已停止共享"));
    }
}

void TestHostPresence::heartbeatAtOnce()
{
    SharingServer server(0);
    server.setSecurity(m_keys.identity(), m_keys.access());
    HostPresence presence(m_deviceId, m_auth.get(), &server);
    countAnswers(presence);
    presence.setIntervals(1h, 1h);
    QSignalSpy answers(&presence, &HostPresence::heartbeatAnswered);
    presence.startHeartbeat();
    QTRY_COMPARE(answers.count(), 1);
    QCOMPARE(answers.first().first().toBool(), true);
}

void TestHostPresence::heartbeatOnItsPeriod()
{
    SharingServer server(0);
    server.setSecurity(m_keys.identity(), m_keys.access());
    HostPresence presence(m_deviceId, m_auth.get(), &server);
    countAnswers(presence);
    presence.setIntervals(150ms, 1h);
    QSignalSpy answers(&presence, &HostPresence::heartbeatAnswered);
    QElapsedTimer clock;
    clock.start();
    presence.startHeartbeat();
    QTRY_VERIFY(answers.count() >= 4);
    // One at once, then one per period: four answers take at least three periods.
    QVERIFY(clock.elapsed() >= 3 * 150);
    for (const QList<QVariant> &answer : answers)
        QCOMPARE(answer.first().toBool(), true);
}

void TestHostPresence::nothingUploadedUnlessOffered_data()
{
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<bool>("previews"); // the "设备预览" switch
    QTest::addColumn<bool>("watched");  // a client of the account looks

    QTest::newRow("sharing stopped") << false << true << true;
    QTest::newRow("previews switched off") << true << false << true;
    QTest::newRow("nobody looking") << true << true << false;
}

void TestHostPresence::nothingUploadedUnlessOffered()
{
    QFETCH(bool, sharing);
    QFETCH(bool, previews);
    QFETCH(bool, watched);

    const Account account = newAccount();
    if (watched)
        watch(account);
    const int before = uploadsAtServer();
    SharingServer server(0);
    startServer(server, sharing);
    HostPresence presence(account.deviceId, account.auth.get(), &server);
    presence.setPreviewsEnabled(previews);
    QSignalSpy beats(&presence, &HostPresence::heartbeatAnswered);
    begin(presence);
    // Five heartbeats take twenty upload periods: every chance to upload, had one been due.
    QTRY_VERIFY(beats.count() >= 5);
    QCOMPARE(presence.isWatched(), watched);
    QCOMPARE(uploadsAtServer(), before);
    QVERIFY(m_backend.storedFrame(account.deviceId).isEmpty());
}

void TestHostPresence::unchangedScreenUploadsNothing()
{
    XTestScreen screen;
    QVERIFY(screen.isOpen());
    screen.fill(0, 0, screen.width(), screen.height(), 0x204060);
    screen.sync();

    const Account account = newAccount();
    watch(account);
    const int before = uploadsAtServer();
    SharingServer server(0);
    startServer(server, true);
    HostPresence presence(account.deviceId, account.auth.get(), &server);
    QSignalSpy uploads(&presence, &HostPresence::previewUploaded);
    QSignalSpy beats(&presence, &HostPresence::heartbeatAnswered);
    begin(presence);
    QTRY_COMPARE(uploads.count(), 1);
    const QByteArray first = m_backend.storedFrame(account.deviceId);
    // What the backend holds is a JPEG of the screen, its longer side at most 800 pixels.
    const QImage preview = QImage::fromData(first, "JPEG");
    QVERIFY(!preview.isNull());
    QCOMPARE(qMax(preview.width(), preview.height()), 800);
    QCOMPARE(preview.height(), 800 * screen.height() / screen.width());

    // A still screen: however many chances, nothing more goes.
    const int beatsSoFar = int(beats.count());
    QTRY_VERIFY(beats.count() >= beatsSoFar + 5);
    QCOMPARE(uploadsAtServer(), before + 1);

    // A change goes out on the next chance.
    screen.fill(0, 0, screen.width() / 2, screen.height() / 2, 0xF0C020);
    screen.sync();
    QTRY_COMPARE(uploads.count(), 2);
    QCOMPARE(uploadsAtServer(), before + 2);
    QVERIFY(m_backend.storedFrame(account.deviceId) != first);
}

void TestHostPresence::stoppingForgetsThePreview_data()
{
    QTest::addColumn<bool>("stopSharing"); // else the "设备预览" switch goes off
    QTest::newRow("停止共享") << true;
    QTest::newRow("设备预览 off") << false;
}

void TestHostPresence::stoppingForgetsThePreview()
{
    QFETCH(bool, stopSharing);

    XTestScreen screen;
    QVERIFY(screen.isOpen());
    const Account account = newAccount();
    watch(account);
    SharingServer server(0);
    startServer(server, true);
    HostPresence presence(account.deviceId, account.auth.get(), &server);
    QSignalSpy uploads(&presence, &HostPresence::previewUploaded);
    QSignalSpy deleted(&presence, &HostPresence::previewDeleted);
    QSignalSpy beats(&presence, &HostPresence::heartbeatAnswered);
    begin(presence);
    QTRY_COMPARE(uploads.count(), 1);
    QVERIFY(!m_backend.storedFrame(account.deviceId).isEmpty());

    if (stopSharing)
        server.stopSharing();
    else
        presence.setPreviewsEnabled(false);
    QTRY_COMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().first().toBool(), true);
    QVERIFY(m_backend.storedFrame(account.deviceId).isEmpty());
    const int after = uploadsAtServer();

    // The screen changes, the account still looks: nothing goes.
    screen.fill(0, 0, screen.width(), screen.height(), 0x40A040);
    screen.sync();
    const int beatsSoFar = int(beats.count());
    QTRY_VERIFY(beats.count() >= beatsSoFar + 5);
    QVERIFY(presence.isWatched());
    QCOMPARE(uploadsAtServer(), after);
    QVERIFY(m_backend.storedFrame(account.deviceId).isEmpty());
}

void TestHostPresence::emptyDeviceIdSendsNothing()
{
    SharingServer server(0);
    startServer(server, true);
    watch(Account{m_token, m_deviceId, nullptr});
    HostPresence unbound(QString(), m_auth.get(), &server);
    HostPresence bound(m_deviceId, m_auth.get(), &server);
    countAnswers(unbound);
    countAnswers(bound);
    unbound.setIntervals(50ms, 50ms, 50ms);
    bound.setIntervals(50ms, 50ms, 50ms);
    QSignalSpy unboundBeats(&unbound, &HostPresence::heartbeatAnswered);
    QSignalSpy unboundUploads(&unbound, &HostPresence::previewUploaded);
    QSignalSpy boundBeats(&bound, &HostPresence::heartbeatAnswered);
    QSignalSpy boundUploads(&bound, &HostPresence::previewUploaded);
    unbound.startHeartbeat();
    unbound.startFrameUpload();
    bound.startHeartbeat();
    bound.startFrameUpload();
    QVERIFY(!unbound.isRunning());
    // By the time the bound one has done this much, the other had every chance to send.
    QTRY_VERIFY(boundBeats.count() >= 3 && boundUploads.count() >= 1);
    QCOMPARE(unboundBeats.count(), 0);
    QCOMPARE(unboundUploads.count(), 0);
}

// The backend's own log of requests: every heartbeat and upload it saw was accepted (an empty
// device id would have been refused), and it saw no more of them than were answered here.
void TestHostPresence::serverSawOnlyGoodRequests()
{
    // Calls of presences already gone are still on their way: let them reach the log (and
    // free what they hold) before the backend stops.
    QTRY_COMPARE(tarvo::backendCallsInFlight(), 0);
    m_backend.stop();
    const QString log = m_backend.log();
    const int beats = int(log.count(QStringLiteral("POST /api/v1/device/heartbeat -> 200")));
    const int uploads = int(log.count(QStringLiteral("POST /api/v1/frame/upload -> 200")));
    QVERIFY2(!log.contains(QStringLiteral("heartbeat -> 4")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("upload -> 4")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("preview -> 4")), qPrintable(log));
    QVERIFY(beats >= m_heartbeats);
    QVERIFY(uploads >= m_uploads);
    QVERIFY(m_heartbeats >= 8 && m_uploads >= 4);
}

QTEST_GUILESS_MAIN(TestHostPresence)
#include "test_host_presence.moc"
