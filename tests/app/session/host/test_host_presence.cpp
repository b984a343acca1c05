// Presence against the real tarvo_server on loopback: the heartbeat at once and then on its
// period, preview uploads on theirs (also with sharing stopped), nothing for an empty device id.
// The periods are shortened through the presence's own setting, never in the product.
#include "ApiClient.h"
#include "BackendRequest.h"
#include "BackendTestSupport.h"
#include "HostPresence.h"
#include "HostPage.h"
#include "SecureTestSupport.h"
#include "SharingServer.h"
#include "TestServer.h"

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
    void previewsGoOnAfterSharingStops();
    void emptyDeviceIdSendsNothing();
    void serverSawOnlyGoodRequests();

private:
    TestHostKeys m_keys;
    void countAnswers(HostPresence &presence);

    TestServer m_backend;
    ScratchHome m_home;
    std::unique_ptr<AuthService> m_auth;
    QString m_deviceId;
    int m_heartbeats = 0;
    int m_uploads = 0;
};

void TestHostPresence::initTestCase()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the token goes to the key file, the display stays
    QVERIFY2(m_backend.start({QStringLiteral("--verbose")}), qPrintable(m_backend.log()));
    ApiClient api(m_backend.baseUrl());
    const QString token = api.registerUser(QStringLiteral("host%1").arg(QRandomGenerator::global()->bounded(100000)));
    QVERIFY(!token.isEmpty());
    m_deviceId = api.bind(token, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QVERIFY(!m_deviceId.isEmpty());
    m_auth = std::make_unique<AuthService>();
    restoreSession(*m_auth, m_home, m_backend.baseUrl(), token);
}

void TestHostPresence::countAnswers(HostPresence &presence)
{
    connect(&presence, &HostPresence::heartbeatAnswered, this, [this] { ++m_heartbeats; });
    connect(&presence, &HostPresence::previewUploaded, this, [this] { ++m_uploads; });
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

void TestHostPresence::previewsGoOnAfterSharingStops()
{
    SharingServer server(0);
    server.setSecurity(m_keys.identity(), m_keys.access());
    server.initCore();
    server.startSharing();
    QTRY_VERIFY(server.isSharing());
    server.stopSharing();
    QCOMPARE(HostPage::statusText(server), QStringLiteral("已停止共享"));

    HostPresence presence(m_deviceId, m_auth.get(), &server);
    countAnswers(presence);
    presence.setIntervals(1h, 100ms);
    QSignalSpy uploads(&presence, &HostPresence::previewUploaded);
    presence.startFrameUpload();
    QTRY_VERIFY(uploads.count() >= 3);
    for (const QList<QVariant> &upload : uploads)
        QCOMPARE(upload.first().toBool(), true);

    // What the backend holds is a JPEG of the screen, its longer side at most 800 pixels.
    const QImage preview = QImage::fromData(m_backend.storedFrame(m_deviceId), "JPEG");
    QVERIFY(!preview.isNull());
    QCOMPARE(qMax(preview.width(), preview.height()), 800);
    const QSize screen(1920, 1080); // tests/with-xvfb.sh
    QCOMPARE(preview.height(), 800 * screen.height() / screen.width());
}

void TestHostPresence::emptyDeviceIdSendsNothing()
{
    SharingServer server(0);
    server.setSecurity(m_keys.identity(), m_keys.access());
    server.initCore(); // previews need the core up
    HostPresence unbound(QString(), m_auth.get(), &server);
    HostPresence bound(m_deviceId, m_auth.get(), &server);
    countAnswers(unbound);
    countAnswers(bound);
    unbound.setIntervals(50ms, 50ms);
    bound.setIntervals(50ms, 50ms);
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
    QTRY_VERIFY(boundBeats.count() >= 3 && boundUploads.count() >= 3);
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
    QVERIFY(beats >= m_heartbeats);
    QVERIFY(uploads >= m_uploads);
    QVERIFY(m_heartbeats >= 8 && m_uploads >= 6);
}

QTEST_GUILESS_MAIN(TestHostPresence)
#include "test_host_presence.moc"
