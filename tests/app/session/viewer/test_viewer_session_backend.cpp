// The session's record with the real backend (tarvo_server on loopback with a throw-away
// database): one session start once the connection is up, exactly one end whichever way the
// session finishes, with status 2 after a stream error; none of either without a device
// identifier; and the three ways out of the page.
#include "BackendTestSupport.h"
#include "DesktopTestSupport.h"
#include "Navigator.h"
#include "RelayService.h"
#include "RemoteDesktopPage.h"
#include "TestServer.h"
#include "ViewerSession.h"

#include <QAbstractButton>
#include <QSignalSpy>

using State = ViewerSession::State;

class TestViewerSessionBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hostClosesEndsOnceWithZero();
    void streamErrorThenEndEndsOnceWithTwo();
    void emptyDeviceIdMakesNoRequest();
    void nothingListeningStartsNoSession();
    void closedBeforeBackendAnswers();
    void waysOut_data();
    void waysOut();
    void reachesADeviceByItsId_data();
    void reachesADeviceByItsId();

private:
    struct Row
    {
        QString controlDevice;
        QString status; // empty while open
        bool ended = false;
    };
    QList<Row> sessions();
    // Stops the server and counts the requests it logged for `path`.
    int requestsLogged(const QString &path);

    TestServer m_server;
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<AuthService> m_auth;
    QString m_deviceId;
    int m_earlierSessions = 0;
};

void TestViewerSessionBackend::init()
{
    leaveDesktopSession();
    QVERIFY2(m_server.start({QStringLiteral("--verbose")}), qPrintable(m_server.log()));
    m_home = std::make_unique<ScratchHome>();
    m_auth = std::make_unique<AuthService>();
    m_auth->setServerUrl(m_server.baseUrl());
    const QString name = QStringLiteral("viewer%1").arg(QRandomGenerator::global()->bounded(1000000));
    QVERIFY(QCoro::waitFor(m_auth->registerUser(name, QString(), QStringLiteral("pass-word-1"))).ok());
    const ServiceResult<std::optional<QString>> bound = QCoro::waitFor(m_auth->bindDevice(QStringLiteral("viewer")));
    QVERIFY(bound.ok() && bound.value());
    m_deviceId = *bound.value();
    // The database outlives the server between cases: only rows made from here on count.
    m_earlierSessions = 0;
    m_earlierSessions = int(sessions().size());
}

void TestViewerSessionBackend::cleanup()
{
    m_auth.reset();
    m_home.reset();
    m_server.stop();
}

QList<TestViewerSessionBackend::Row> TestViewerSessionBackend::sessions()
{
    // Columns: id, user, control device, target device, relay, quality, status, started, ended.
    const QString snapshot = m_server.snapshot();
    const qsizetype from = snapshot.indexOf(QStringLiteral("sessions\n"));
    QList<Row> rows;
    if (from < 0)
        return rows;
    const QStringList lines = snapshot.mid(from).split(QLatin1Char('\n')).mid(1);
    for (const QString &line : lines) {
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() < 9)
            break;
        rows << Row{cells.at(2), cells.at(6), !cells.at(8).isEmpty()};
    }
    return rows.mid(m_earlierSessions);
}

int TestViewerSessionBackend::requestsLogged(const QString &path)
{
    m_server.stop();
    return int(m_server.log().count(QStringLiteral("POST ") + path + QStringLiteral(" ->")));
}

void TestViewerSessionBackend::hostClosesEndsOnceWithZero()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), m_deviceId, m_auth.get());
    host.prepare(*session);
    session->start();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(sessions().size(), 1);
    QCOMPARE(sessions().first().ended, false);
    QTRY_COMPARE(session->state(), State::Connected);

    host.endSession();
    QTRY_COMPARE(session->state(), State::Disconnected);
    QTRY_VERIFY(sessions().first().ended);
    QCOMPARE(sessions().first().status, QStringLiteral("0"));
    session.reset(); // disposal must not end it again
    QVERIFY(QCoro::waitFor(m_auth->sendHeartbeat(m_deviceId)).ok());
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/start")), 1);
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/end")), 1);
}

// A stream error (here a frame longer than any frame can be) followed by the stream's end.
void TestViewerSessionBackend::streamErrorThenEndEndsOnceWithTwo()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), m_deviceId, m_auth.get());
    host.prepare(*session);
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    session->start();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(sessions().size(), 1);
    // The stream is read only after the backend answered, so this arrives at a subscribed session.
    QTRY_COMPARE(session->state(), State::Connected);
    host.sendRaw(PeerMessage::header(PeerMessage::FrameBound + 1));
    QTRY_COMPARE(session->state(), State::Disconnected);
    QCOMPARE(states.at(states.count() - 2).first().value<State>(), State::ConnectionError);
    QTRY_VERIFY(sessions().first().ended);
    QCOMPARE(sessions().first().status, QStringLiteral("2"));
    session.reset();
    QVERIFY(QCoro::waitFor(m_auth->sendHeartbeat(m_deviceId)).ok());
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/end")), 1);
}

void TestViewerSessionBackend::emptyDeviceIdMakesNoRequest()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), QString(), m_auth.get());
    host.prepare(*session);
    session->start();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(session->state(), State::Connected);
    host.endSession();
    QTRY_COMPARE(session->state(), State::Disconnected);
    session.reset();
    QVERIFY(QCoro::waitFor(m_auth->sendHeartbeat(m_deviceId)).ok());
    QCOMPARE(sessions().size(), 0);
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/start")), 0);
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/end")), 0);
}

void TestViewerSessionBackend::nothingListeningStartsNoSession()
{
    ViewerSession session(QStringLiteral("127.0.0.1"), closedPort(), m_deviceId, m_auth.get());
    session.start();
    QTRY_COMPARE(session.state(), State::Failed);
    QVERIFY(QCoro::waitFor(m_auth->sendHeartbeat(m_deviceId)).ok());
    QCOMPARE(sessions().size(), 0);
}

// The page goes while the backend is still opening the session: the session it then opens is
// ended at once instead of being left open.
void TestViewerSessionBackend::closedBeforeBackendAnswers()
{
    TestHost host;
    auto session = std::make_unique<ViewerSession>(QStringLiteral("127.0.0.1"), host.port(), m_deviceId, m_auth.get());
    host.prepare(*session);
    QSignalSpy states(session.get(), &ViewerSession::stateChanged);
    session->start();
    QVERIFY(states.wait(10000));
    QCOMPARE(session->state(), State::Connected);
    session.reset(); // the start request is on its way
    QTRY_COMPARE(sessions().size(), 1);
    QTRY_VERIFY(sessions().first().ended);
    QCOMPARE(sessions().first().status, QStringLiteral("0"));
}

void TestViewerSessionBackend::waysOut_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("back control") << QStringLiteral("appBarBack");
    QTest::newRow("close button") << QStringLiteral("closeButton");
    QTest::newRow("返回 after the host left") << QStringLiteral("returnButton");
}

void TestViewerSessionBackend::waysOut()
{
    QFETCH(QString, way);
    TestHost host;
    Navigator navigator;
    navigator.resize(1000, 700);
    navigator.push(new QWidget);
    QPointer<RemoteDesktopPage> page = new RemoteDesktopPage(
        RemoteTarget{QStringLiteral("127.0.0.1"), host.port(), m_deviceId, host.code()}, m_auth.get(),
        host.viewerDataDir());
    navigator.push(page);
    navigator.show();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(sessions().size(), 1);
    QTRY_COMPARE(page->session()->state(), State::Connected);
    if (way == QStringLiteral("returnButton")) {
        host.endSession();
        QTRY_COMPARE(page->session()->state(), State::Disconnected);
        QTRY_VERIFY(sessions().first().ended);
    }

    auto *button = page->findChild<QAbstractButton *>(way);
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    button->click();
    QCOMPARE(navigator.depth(), 1);
    QTRY_VERIFY(page.isNull());
    QTRY_VERIFY(host.viewerGone());
    QTRY_VERIFY(sessions().first().ended);
    QCOMPARE(sessions().first().status, QStringLiteral("0"));
    QVERIFY(QCoro::waitFor(m_auth->sendHeartbeat(m_deviceId)).ok());
    QCOMPARE(requestsLogged(QStringLiteral("/api/v1/session/end")), 1);
}

// A device of the account is reached by its id: through the relay the backend arranges with
// the host's rendezvous registration, or directly when the host's address answers first.
void TestViewerSessionBackend::reachesADeviceByItsId_data()
{
    QTest::addColumn<bool>("tryDirect");
    QTest::addColumn<LinkRace::Path>("path");
    QTest::newRow("relay only") << false << LinkRace::Path::Relay;
    QTest::newRow("direct address beside the relay") << true << LinkRace::Path::Direct;
}

void TestViewerSessionBackend::reachesADeviceByItsId()
{
    QFETCH(bool, tryDirect);
    QFETCH(LinkRace::Path, path);
    const quint16 udpPort = TestServer::freeUdpPort();
    const quint16 relayPort = TestServer::freeTcpPort();
    m_server.stop();
    QVERIFY2(m_server.start({QStringLiteral("--rendezvous-port"), QString::number(udpPort),
                             QStringLiteral("--relay-port"), QString::number(relayPort)}),
             qPrintable(m_server.log()));
    m_auth->setServerUrl(m_server.baseUrl());

    // The host: bound with its identity on the same account, registered, and taking what the
    // relay brings it as it takes its own connections.
    TestHost host;
    const ServiceResult<std::optional<QString>> bound = QCoro::waitFor(
        m_auth->bindDevice(QStringLiteral("host"), QString::fromLatin1(host.keys().fingerprint().toHex())));
    QVERIFY2(bound.ok() && bound.value(), qPrintable(bound.message()));
    RelayService rendezvous;
    rendezvous.configureServer(QStringLiteral("127.0.0.1"), udpPort, relayPort);
    rendezvous.setDeviceId(*bound.value());
    connect(&rendezvous, &RelayService::relayConnected, &host, [&host](QSslSocket *socket) { host.take(socket); });
    QSignalSpy changed(&rendezvous, &RelayService::changed);
    rendezvous.connectToServer();
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(rendezvous.isRegistered());

    ViewerSession session(QString(), 0, m_deviceId, m_auth.get());
    host.prepare(session);
    session.reachDevice(*bound.value(), {QStringLiteral("127.0.0.1:%1").arg(host.port())}, tryDirect);
    session.start();
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), ViewerSession::State::Connected, 15000);
    QCOMPARE(session.path(), path);
    QVERIFY(host.waitForViewer());
    QCOMPARE(host.connections(), 1);
}

QTEST_MAIN(TestViewerSessionBackend)
#include "test_viewer_session_backend.moc"
