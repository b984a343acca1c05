// The home screen against the real tarvo_server on loopback with a throw-away database.
#include "../ScreenTestSupport.h"

#include "ApiClient.h"
#include "AppBar.h"
#include "AppSettings.h"
#include "AuthService.h"
#include "ConnectPage.h"
#include "DeviceCard.h"
#include "DevicePreviews.h"
#include "HomePage.h"
#include "IconButton.h"
#include "NavigationBar.h"
#include "NavigationDestination.h"
#include "PreviewThumbnail.h"
#include "RefreshList.h"
#include "ServiceScope.h"
#include "ServicesTestSupport.h"
#include "StatusChip.h"
#include "TestServer.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>

#include <memory>

namespace {
// A loopback address nothing listens on.
QString deadServerUrl()
{
    // Listening with no port given lets the system choose a free one. Once the server is closed
    // again, a connection to that port is refused at once, so tests of network errors need not sit
    // through a timeout.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return QStringLiteral("http://127.0.0.1:1");
    // Read before close(), because a server that is not listening reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}
} // namespace

// One server process serves all the tests, while init() gives each test its own home directory,
// service, page directory and window. The accounts of earlier tests stay in the server's database,
// so a test signs up a new one instead of expecting an empty server.
class TestHomePage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void deviceAppearsOnlineAfterHeartbeat();
    void noHeartbeatWithoutDeviceId();
    void emptyStateWithoutDevices();
    void failedLoadShowsTheEmptyState();
    void failedReloadKeepsTheList();
    void overlappingLoadsEachReplaceTheList();
    void loadAfterThePageIsGoneChangesNothing();
    void pullToRefreshReloads();
    void deviceTapOpensAnEmptyConnectScreen();
    void onlineDeviceTapConnectsAtOnce_data();
    void onlineDeviceTapConnectsAtOnce();
    void previewsOnOnlineCards();
    void quotaTexts_data();
    void quotaTexts();
    void accountTabFollowsTheService();
    void settingsFromTheAccountTab();
    void logoutClearsTheStack();
    void tabsKeepTheirState();
    void backFromEveryTabWhenPushed();
    void accessibility();

private:
    // Signs a new account up through the page's own service; returns its token.
    QString signUp();
    // A home page on the window's stack; waits for its first load.
    HomePage *openHome(const QString &deviceId);
    // Looks the card up anew on each call, so a test does not hold on to a card across a reload.
    // Null when there is no list or no card at that index.
    DeviceCard *card(HomePage *page, int index) const;

    TestServer m_server;
    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<ServiceScope> m_scope;
    std::unique_ptr<TestWindow> m_window;
    RecordingDirectory m_pages;
    // Fetched from m_scope by init() for each test; not to be used after cleanup() has reset the
    // scope.
    AuthService *m_auth = nullptr;
    QString m_serverUrl;
    // Counts up over the whole run and is not reset by init(), which keeps the account names
    // distinct.
    int m_accounts = 0;
};

void TestHomePage::initTestCase()
{
    leaveDesktopSession();
    QVERIFY2(m_server.start(), qPrintable(m_server.log()));
}

void TestHomePage::cleanupTestCase()
{
    m_server.stop();
}

void TestHomePage::init()
{
    m_home = std::make_unique<ScratchHome>();
    // Set before the service is created, because the factory below reads it.
    m_serverUrl = m_server.baseUrl();
    m_scope = std::make_unique<ServiceScope>();
    m_scope->add<AuthService>([this] {
        auto *auth = new AuthService;
        auth->setServerUrl(m_serverUrl);
        return auth;
    });
    m_auth = m_scope->get<AuthService>();
    // Starts with empty records: the tests compare the opened pages and their counts exactly, so
    // entries left by an earlier test would break them.
    m_pages = RecordingDirectory{};
    m_pages.install();
    m_window = std::make_unique<TestWindow>();
}

// The order matters: the pages in the window work with the service from the scope, so the window
// goes first and the scope after it. The page directory is put back to its default last.
void TestHomePage::cleanup()
{
    m_window.reset();
    m_scope.reset();
    PageDirectory::instance() = PageDirectory{};
}

QString TestHomePage::signUp()
{
    // The process id keeps runs apart and the counter keeps tests apart: the first account of
    // process 4321 is "home4321_1", the next "home4321_2".
    const QString name = QStringLiteral("home%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_accounts);
    const ServiceResult<> registered = QCoro::waitFor(
        m_auth->registerUser(name, name + "@example.test", "pass-word-1"));
    return registered ? m_auth->token().value_or(QString()) : registered.message();
}

// The spy is connected before the page is pushed, so the first devicesChanged cannot slip by. A
// failed load emits the signal too, which is why this also works with a dead server. Returns null
// when the window does not show or no load ends within ten seconds, so callers check the result
// first.
HomePage *TestHomePage::openHome(const QString &deviceId)
{
    auto *page = new HomePage(deviceId);
    QSignalSpy shown(page, &HomePage::devicesChanged);
    m_window->navigator->push(page);
    if (!m_window->show() || !shown.wait(10000))
        return nullptr;
    return page;
}

// Both steps may fail without harm: a missing list gives null, and so does an item that is not a
// DeviceCard. This lets a test poll it while the list is being reloaded.
DeviceCard *TestHomePage::card(HomePage *page, int index) const
{
    auto *list = page->findChild<RefreshList *>(QStringLiteral("deviceList"));
    return list ? qobject_cast<DeviceCard *>(list->item(index)) : nullptr;
}

void TestHomePage::deviceAppearsOnlineAfterHeartbeat()
{
    const QString token = signUp();
    QVERIFY(!token.isEmpty());
    const ServiceResult<std::optional<QString>> bound = QCoro::waitFor(m_auth->bindDevice(QStringLiteral("viewer")));
    // Two things can be missing here: the call may fail, or it may succeed without giving a device
    // id. Both are checked before the value is taken out.
    QVERIFY2(bound.ok() && bound.value(), qPrintable(bound.message()));
    const QString deviceId = *bound.value();

    HomePage *page = openHome(deviceId);
    QVERIFY(page);
    // The page was given a device id, so it has something to report for;
    // noHeartbeatWithoutDeviceId() shows the opposite case.
    QVERIFY(page->findChild<QTimer *>(QStringLiteral("heartbeatTimer"))->isActive());
    // Only the page's own heartbeat can make the freshly bound device online.
    ApiClient api(m_serverUrl);
    // Asks the server itself with a new request on every try, so the result does not depend on
    // what the page shows.
    auto serverSaysOnline = [&] {
        const QJsonArray devices =
            api.get(QStringLiteral("/api/v1/devices"), token).data().value(QStringLiteral("devices")).toArray();
        // The check for an empty array must come first, since first() may not be called on one.
        return !devices.isEmpty() && devices.first().toObject().value(QStringLiteral("status")).toInt() == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(serverSaysOnline(), 10000);
    // Once its first heartbeat is through, the page asks for the list again by itself.
    QTRY_VERIFY_WITH_TIMEOUT(card(page, 0) && card(page, 0)->statusChip()->text() == QStringLiteral("在线"), 10000);
    // Looked up again after the waiting, because the list has been reloaded since the page opened.
    DeviceCard *device = card(page, 0);
    QVERIFY(device);
    QCOMPARE(page->devicesState(), HomePage::DevicesState::Listed);
    QCOMPARE(device->statusChip()->text(), QStringLiteral("在线"));
    QCOMPARE(device->statusChip()->tone(), StatusChip::Tone::Positive);
    // The name is a fixed prefix and the first six characters of the machine id: an id beginning
    // "abcdef12" gives "主控端-abcdef".
    QCOMPARE(device->text(), QStringLiteral("主控端-") + valueOrFail(QCoro::waitFor(m_auth->getMachineId())).left(6));
    QCOMPARE(device->idText(), QStringLiteral("ID: ") + deviceId);
}

void TestHomePage::noHeartbeatWithoutDeviceId()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    // Bound past the page, straight at the server, so the account has a device to list although
    // the page itself has no id.
    QVERIFY(!api.bind(token, QStringLiteral("uuid-no-heartbeat")).isEmpty());

    HomePage *page = openHome(QString());
    QVERIFY(page);
    // With an empty id there is no device to report for, so the timer must not run.
    QVERIFY(!page->findChild<QTimer *>(QStringLiteral("heartbeatTimer"))->isActive());
    QCOMPARE(page->findChild<QTimer *>(QStringLiteral("refreshTimer"))->interval(), HomePage::kRefreshMs);
    // A second load after the first frame still finds the device offline: nothing beat for it.
    QSignalSpy shown(page, &HomePage::devicesChanged);
    QTest::mouseClick(page->findChild<IconButton *>(QStringLiteral("refreshAction")), Qt::LeftButton);
    // wait() returns at the next signal, so the card below comes from the reload and not from the
    // first load.
    QVERIFY(shown.wait());
    QVERIFY(card(page, 0));
    QCOMPARE(card(page, 0)->statusChip()->text(), QStringLiteral("离线"));
}

void TestHomePage::emptyStateWithoutDevices()
{
    QVERIFY(!signUp().isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    // The load itself succeeded here; the account simply has nothing bound.
    QCOMPARE(page->devicesState(), HomePage::DevicesState::Empty);
    auto *empty = page->findChild<QWidget *>(QStringLiteral("emptyState"));
    QVERIFY(empty->isVisible());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("emptyTitle"))->text(), QStringLiteral("暂无设备"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("emptyHint"))->text(),
             QStringLiteral("在被控端登录并绑定本机后，设备会出现在这里"));
    // The list and the empty state take turns: showing one hides the other.
    QVERIFY(!page->findChild<RefreshList *>(QStringLiteral("deviceList"))->isVisible());
}

void TestHomePage::failedLoadShowsTheEmptyState()
{
    // A port nothing listens on: the request fails and the page shows no message.
    m_auth->setServerUrl(deadServerUrl());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    // The state is the same as for an account without devices; the message checked below is what
    // explains the failure.
    QCOMPARE(page->devicesState(), HomePage::DevicesState::Empty);
    // The user is told why the list is empty, in the network error's words.
    QVERIFY(m_window->messageBar->isVisible());
    QVERIFY2(m_window->messageBar->text().startsWith(QStringLiteral("网络错误: ")),
             qPrintable(m_window->messageBar->text()));
    // Something must follow the prefix, or the user would read "网络错误: " with no reason after it.
    QVERIFY(m_window->messageBar->text().size() > QStringLiteral("网络错误: ").size());
}

void TestHomePage::failedReloadKeepsTheList()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    QVERIFY(!api.bind(token, QStringLiteral("uuid-kept")).isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    QCOMPARE(page->devicesState(), HomePage::DevicesState::Listed);
    // A load that succeeds leaves the bar hidden, so the message further down can come from the
    // failed reload alone.
    QVERIFY(!m_window->messageBar->isVisible());

    // The page keeps using the same service, so moving that service to a dead address makes its
    // next reload fail while the cards are already on screen.
    m_auth->setServerUrl(deadServerUrl());
    QSignalSpy shown(page, &HomePage::devicesChanged);
    QTest::mouseClick(page->findChild<IconButton *>(QStringLiteral("refreshAction")), Qt::LeftButton);
    // The signal also ends a failed reload, even though the list stays as it was.
    QVERIFY(shown.wait());
    QCOMPARE(page->devicesState(), HomePage::DevicesState::Listed);
    QVERIFY(card(page, 0));
    QVERIFY(m_window->messageBar->text().startsWith(QStringLiteral("网络错误: ")));

    // The periodic reload reports the first failure only, not each one while the network is down.
    m_window->messageBar->hide();
    auto *timer = page->findChild<QTimer *>(QStringLiteral("refreshTimer"));
    // Shortens the wait from HomePage::kRefreshMs to 20 ms; a running timer takes up the new
    // interval at once.
    timer->setInterval(20);
    // The spy already holds the signal from the click, so a count of three means at least two
    // periodic reloads have failed since.
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 3, 10000);
    // The bar was hidden by hand above, so it would be visible again if one of those reloads had
    // reported its failure.
    QVERIFY(!m_window->messageBar->isVisible());
    QVERIFY(card(page, 0));
}

void TestHomePage::overlappingLoadsEachReplaceTheList()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    QVERIFY(!api.bind(token, QStringLiteral("uuid-first")).isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    QCOMPARE(page->devices().size(), 1);

    // Bound after the first load, so the page cannot know of it until a reload brings it in.
    QVERIFY(!api.bind(token, QStringLiteral("uuid-second")).isEmpty());
    QSignalSpy shown(page, &HomePage::devicesChanged);
    auto *refresh = page->findChild<IconButton *>(QStringLiteral("refreshAction"));
    // No waiting between the clicks, so the later requests start while the first is still under
    // way.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(refresh, Qt::LeftButton);
    // Three clicks must give three signals: no load is dropped or merged because another one is
    // running.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, 10000);
    // Each answer replaced the list: two devices, not an accumulation of three answers.
    QCOMPARE(page->devices().size(), 2);
    // The data and the cards are counted apart. Appending instead of replacing would give 1 + 3 *
    // 2 = 7 entries.
    QCOMPARE(page->findChild<RefreshList *>(QStringLiteral("deviceList"))->count(), 2);
}

void TestHomePage::loadAfterThePageIsGoneChangesNothing()
{
    QVERIFY(!signUp().isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    // Turns null by itself when the page is destroyed, so it can be asked afterwards without
    // touching the page.
    QPointer<HomePage> guard(page);
    // Starts a request whose answer cannot arrive before the delete below, because the event loop
    // does not run in between. An answer that still reached for the page would then use freed
    // memory.
    QTest::mouseClick(page->findChild<IconButton *>(QStringLiteral("refreshAction")), Qt::LeftButton);
    delete page;
    // A request sent after the page's is answered after it: the page's answer has come and gone.
    QCoro::waitFor(m_auth->listDevices());
    // Gives events that are still queued a chance to run before the final checks.
    QTest::qWait(0);
    QVERIFY(guard.isNull());
    // The navigator must have let go of the deleted page; it was the only one, so the stack is
    // empty.
    QCOMPARE(m_window->navigator->top(), nullptr);
}

void TestHomePage::pullToRefreshReloads()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    QVERIFY(!api.bind(token, QStringLiteral("uuid-pull")).isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    auto *list = page->findChild<RefreshList *>(QStringLiteral("deviceList"));
    QVERIFY(list->isVisible());

    // Makes the coming answer differ from the first one: a count of two at the end proves that the
    // pull really loaded again.
    QVERIFY(!api.bind(token, QStringLiteral("uuid-pull-2")).isEmpty());
    QSignalSpy shown(page, &HomePage::devicesChanged);
    QWidget *viewport = list->viewport();
    // The press lands inside the viewport, 40 pixels above its lower edge; all later positions are
    // counted from here.
    const QPoint from(viewport->width() / 2, viewport->height() - 40);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Moves down in steps of 10 pixels, like a real drag, to three times the trigger distance, so
    // the pull is well past the point where it counts.
    for (int y = 10; y <= 3 * RefreshList::kTriggerDistance; y += 10) {
        // A move changes no button, hence NoButton, but it must name the left one as held, or it
        // would be a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, from + QPoint(0, y), viewport->mapToGlobal(from + QPoint(0, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(0, 3 * RefreshList::kTriggerDistance));
    // Checked right after the release, before the event loop can deliver an answer: the list shows
    // itself as busy from the moment of letting go.
    QVERIFY(list->isRefreshing());
    QVERIFY(shown.wait());
    // The end of the load also ends the busy state, without the user doing anything.
    QVERIFY(!list->isRefreshing());
    QCOMPARE(list->count(), 2);
}

void TestHomePage::deviceTapOpensAnEmptyConnectScreen()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    // Bound with its identity but never online: the connect screen, holding it to that identity.
    const QByteArray identity(32, '\x5e');
    // Posted by hand because the bind request here carries a fingerprint, as hex text: the 32
    // bytes become 64 characters. No heartbeat follows, so the device stays offline.
    const ApiReply bound = api.post(QStringLiteral("/api/v1/device/bind"),
                                    {{"uuid", "uuid-tap"},
                                     {"name", "tap"},
                                     {"os_type", "linux"},
                                     {"hostname", "tap"},
                                     {"fingerprint", QString::fromLatin1(identity.toHex())}},
                                    token);
    QVERIFY(bound.ok());
    HomePage *page = openHome(QStringLiteral("my-id"));
    QVERIFY(page);
    QCOMPARE(m_pages.connectIds, QStringList{"my-id"}); // the connect tab
    QTest::mouseClick(card(page, 0), Qt::LeftButton);
    // The screen opened by the tap gets an empty id, not this page's "my-id", which went to the
    // connect tab.
    QCOMPARE(m_pages.connectIds, (QStringList{"my-id", ""}));
    // The identity has made the whole trip: hex to the server, back in the device list, and
    // decoded to the same 32 bytes for the connect screen.
    QCOMPARE(m_pages.connectFingerprints.last(), identity);
    // An offline device must not start a session.
    QVERIFY(m_pages.desktops.isEmpty());
    QCOMPARE(m_window->navigator->depth(), 2);
    QCOMPARE(m_window->navigator->top()->objectName(), QStringLiteral("fakeConnect"));
    // The keyboard reaches the cards too.
    m_window->navigator->pop();
    card(page, 0)->setFocus();
    QTest::keyClick(card(page, 0), Qt::Key_Return);
    // The tab, the mouse tap and now the Return key: three connect screens asked for in all.
    QCOMPARE(m_pages.connectIds.size(), 3);
}

// An online device whose identity the account knows is reached at once by its id: its direct
// addresses (unless P2P is off) and the relay, the host held to that identity.
void TestHomePage::onlineDeviceTapConnectsAtOnce_data()
{
    QTest::addColumn<bool>("p2p");
    QTest::newRow("P2P on") << true;
    QTest::newRow("P2P off") << false;
}

void TestHomePage::onlineDeviceTapConnectsAtOnce()
{
    QFETCH(bool, p2p);
    // Written on both rows and before the page opens, so neither row leans on the default setting.
    QVERIFY(AppSettings().setP2pEnabled(p2p));
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    const QString deviceId = api.bind(token, QStringLiteral("uuid-online"));
    QVERIFY(!deviceId.isEmpty());
    const QByteArray identity(32, '\x6f');
    // This one heartbeat does everything the tap needs: it puts the device online and tells the
    // server its identity and its addresses. The page runs under another id, so its own heartbeat
    // cannot stand in for it.
    QVERIFY(api.post(QStringLiteral("/api/v1/device/heartbeat"),
                     {{"device_id", deviceId},
                      {"fingerprint", QString::fromLatin1(identity.toHex())},
                      {"addresses", QJsonArray{"192.168.1.20:28080", "[fd00::20]:28080"}}},
                     token)
                .ok());
    HomePage *page = openHome(QStringLiteral("my-id"));
    QVERIFY(page);
    QTest::mouseClick(card(page, 0), Qt::LeftButton);
    QCOMPARE(m_pages.connectIds, QStringList{"my-id"}); // only the tab: no connect screen
    QCOMPARE(m_pages.desktops.size(), 1);
    const RemoteTarget target = m_pages.desktops.first();
    // Two ids travel in the target: hostDeviceId is the device that was tapped, deviceId the one
    // this page runs as.
    QCOMPARE(target.hostDeviceId, deviceId);
    QCOMPARE(target.deviceId, QStringLiteral("my-id"));
    QCOMPARE(target.knownFingerprint, identity);
    // The addresses are handed over in the order the host gave them, and on both rows: with P2P
    // off they are still in the target.
    QCOMPARE(target.directAddresses, (QStringList{"192.168.1.20:28080", "[fd00::20]:28080"}));
    // The setting shows up here, as the flag that says whether the direct addresses are to be
    // tried.
    QCOMPARE(target.tryDirect, p2p);
}

// The page looks while its device list is on screen: the host hears that someone looks, and
// once it uploads, the online device's card shows the picture and when it was taken; tapping
// the picture connects as tapping the card does. An offline device shows none.
void TestHomePage::previewsOnOnlineCards()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    const QString hostId = api.bind(token, QStringLiteral("uuid-preview-host"));
    // Gets no heartbeat, so it stays offline; it is there to show that a card without a live
    // device has no picture.
    const QString offlineId = api.bind(token, QStringLiteral("uuid-preview-off"));
    const QByteArray identity(32, '\x5a');
    const QJsonObject heartbeat{{"device_id", hostId}, {"fingerprint", QString::fromLatin1(identity.toHex())}};
    QVERIFY(api.post(QStringLiteral("/api/v1/device/heartbeat"), heartbeat, token).ok());

    HomePage *page = openHome(QStringLiteral("my-id"));
    QVERIFY(page);
    // Shortened so that the test does not sit through the page's normal pause between looks.
    page->previews()->setInterval(std::chrono::milliseconds(100));
    QVERIFY(page->previews()->isActive());
    // Repeats the host's heartbeat until the answer says it is watched, which takes a look from
    // the page to become true. The repeats also keep the host online meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(api.post(QStringLiteral("/api/v1/device/heartbeat"), heartbeat, token)
                                 .data()
                                 .value(QStringLiteral("watched"))
                                 .toBool(),
                             10000);
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(QColor(0xD0, 0x40, 0x30));
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    // Encoded in memory, since the upload takes the JPEG as base64 text inside the JSON body.
    QVERIFY(picture.save(&jpeg, "JPG"));
    // Both devices upload, the offline one too, and both are told they are watched. A missing
    // picture on the offline card is therefore not for want of an upload.
    for (const QString &id : {hostId, offlineId})
        QVERIFY(api.post(QStringLiteral("/api/v1/frame/upload"),
                         {{"device_id", id}, {"image", QString::fromLatin1(jpeg.data().toBase64())}}, token)
                    .data()
                    .value(QStringLiteral("watched"))
                    .toBool());

    DeviceCard *host = page->cardOf(hostId);
    QVERIFY(host);
    QTRY_VERIFY_WITH_TIMEOUT(host->thumbnail()->isVisible(), 10000);
    // The picture keeps its 160 by 90 pixels; the thumbnail holds it unscaled.
    QCOMPARE(host->thumbnail()->image().size(), picture.size());
    QVERIFY(qAbs(host->thumbnail()->image().pixelColor(80, 45).red() - 0xD0) < 24); // JPEG is near
    QVERIFY2(host->previewTimeText().startsWith(QStringLiteral("预览更新于 ")), qPrintable(host->previewTimeText()));
    QVERIFY(!page->cardOf(offlineId)->thumbnail()->isVisible());
    // Not just hidden on the card: the page holds no picture for the offline device at all.
    QVERIFY(page->previews()->preview(offlineId).image.isNull());

    // Another tab hides the list: nobody looks from here until it is back.
    auto *bar = page->findChild<NavigationBar *>();
    QTest::mouseClick(bar->destination(2), Qt::LeftButton);
    // Checked with no waiting: the looking stops with the tab change itself, not at the next
    // interval.
    QVERIFY(!page->previews()->isActive());
    QTest::mouseClick(bar->destination(0), Qt::LeftButton);
    QVERIFY(page->previews()->isActive());

    // The click goes to the thumbnail widget and not to the card, so it must be passed on to open
    // the session.
    QTest::mouseClick(host->thumbnail(), Qt::LeftButton);
    QCOMPARE(m_pages.desktops.size(), 1);
    QCOMPARE(m_pages.desktops.first().hostDeviceId, hostId);
}

void TestHomePage::quotaTexts_data()
{
    QTest::addColumn<QByteArray>("quota");
    QTest::addColumn<QString>("expected"); // "" means: no quota entry
    QTest::newRow("limited") << QByteArray(R"({"used":2,"quota":5})") << "已用 2 / 5 台";
    // Without a limit the text names the used count alone, so no "quota" number is needed in the
    // record.
    QTest::newRow("unlimited") << QByteArray(R"({"used":3,"unlimited":true})") << "已用 3 台（不限）";
    QTest::newRow("unlimited false") << QByteArray(R"({"used":3,"quota":4,"unlimited":false})") << "已用 3 / 4 台";
    // Only a JSON true means unlimited here; the number 1 does not, and the limit of 3 is shown.
    QTest::newRow("unlimited the number 1") << QByteArray(R"({"used":1,"quota":3,"unlimited":1})") << "已用 1 / 3 台";
    // A missing count is shown as "?" and not as 0, which would claim that no device is bound.
    QTest::newRow("used missing") << QByteArray(R"({"quota":5})") << "已用 ? / 5 台";
    // A limit of 0 is still a limit, so the entry is shown; it is a missing quota that hides it.
    QTest::newRow("zero") << QByteArray(R"({"used":0,"quota":0})") << "已用 0 / 0 台";
    QTest::newRow("no quota") << QByteArray() << "";
}

void TestHomePage::quotaTexts()
{
    QFETCH(QByteArray, quota);
    QFETCH(QString, expected);
    // The user record is put together as text so that the row's quota goes in untouched. The row
    // "limited" gives "quota":{"used":2,"quota":5}, where the outer key names the entry and the
    // inner one the limit.
    QByteArray user = R"({"username":"李雷","email":"li@example.test")";
    if (!quota.isEmpty())
        user += R"(,"quota":)" + quota;
    user += "}";
    // Written before restoreSession(), which reads the account from this file; this way the page
    // sees exactly the row's quota and not one the server worked out.
    m_home->write("session.json",
                  R"({"token":"clear-token","user":)" + user + R"(,"server_url":")" + m_serverUrl.toUtf8() + R"("})");
    QCoro::waitFor(m_auth->restoreSession());
    QVERIFY(m_auth->isLoggedIn());

    HomePage *page = openHome(QString());
    QVERIFY(page);
    // The account tab must be in front first: isVisible() is false for everything inside a hidden
    // tab, whatever its own state.
    QTest::mouseClick(page->findChild<NavigationBar *>()->destination(2), Qt::LeftButton);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("accountName"))->text(), QStringLiteral("李雷"));
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("accountEmail"))->text(), QStringLiteral("li@example.test"));
    auto *quotaText = page->findChild<QLabel *>(QStringLiteral("quotaText"));
    // The entry is visible exactly when the row expects a text; the text is compared in that case
    // alone.
    QCOMPARE(quotaText->isVisible(), !expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(quotaText->text(), expected);
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("aboutText"))->text(),
             QStringLiteral("TARVO Remote Control v1.1.1"));
    // Both dividers stay, with or without the quota entry.
    int dividers = 0;
    // Each visible divider adds 1 and each hidden one 0.
    for (QWidget *line : page->findChildren<QWidget *>(QStringLiteral("accountDivider")))
        dividers += line->isVisible();
    QCOMPARE(dividers, 2);
}

void TestHomePage::accountTabFollowsTheService()
{
    HomePage *page = openHome(QString());
    QVERIFY(page);
    auto *name = page->findChild<QLabel *>(QStringLiteral("accountName"));
    // Nobody is signed in yet, so the label is empty; the page opens all the same.
    QCOMPARE(name->text(), QString());
    // Signing in while the page is open redraws the account tab.
    QVERIFY(!signUp().isEmpty());
    QCOMPARE(name->text(), m_auth->username());
    // A new account has no device bound, so its text begins with a count of 0.
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("quotaText"))->text().startsWith("已用 0"));
}

void TestHomePage::settingsFromTheAccountTab()
{
    QVERIFY(!signUp().isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    QTest::mouseClick(page->findChild<NavigationBar *>()->destination(2), Qt::LeftButton);
    QTest::mouseClick(page->findChild<IconButton *>(QStringLiteral("settingsAction")), Qt::LeftButton);
    QCOMPARE(m_pages.opened, QStringList{"settings"});
    QCOMPARE(m_window->navigator->depth(), 2);
    QCOMPARE(m_window->navigator->top()->objectName(), QStringLiteral("fakeSettings"));
    // Closing settings comes back to the home screen.
    QVERIFY(m_window->navigator->pop());
    // The very same page object is on top again: settings lay over it and did not replace it.
    QCOMPARE(m_window->navigator->top(), page);
}

void TestHomePage::logoutClearsTheStack()
{
    QVERIFY(!signUp().isEmpty());
    // Home is not the first page: something lies beneath it that logout must remove too.
    m_window->navigator->push(RecordingDirectory::stub(QStringLiteral("roleBeneath")));
    HomePage *page = openHome(QString());
    QVERIFY(page);
    QPointer<HomePage> guard(page);
    // The stub and the home page; both must be gone after the logout.
    QCOMPARE(m_window->navigator->depth(), 2);

    QTest::mouseClick(page->findChild<NavigationBar *>()->destination(2), Qt::LeftButton);
    auto *logout = page->findChild<QAbstractButton *>(QStringLiteral("logoutEntry"));
    QVERIFY(logout->isVisible());
    QTest::mouseClick(logout, Qt::LeftButton);

    QVERIFY(!m_auth->isLoggedIn());
    QCOMPARE(m_pages.opened, QStringList{"login"});
    // The login page now stands alone on the stack, in place of the two pages before it.
    QCOMPARE(m_window->navigator->depth(), 1);
    QCOMPARE(m_window->navigator->top()->objectName(), QStringLiteral("fakeLogin"));
    // pop() refuses to remove the last page, so going back from the login page cannot lead into
    // the old session.
    QVERIFY(!m_window->navigator->pop());
    // The page is not destroyed within the click that it is still handling, so the test waits for
    // it; the session file is polled in the same way.
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(!QFile::exists(m_home->file("session.json")));
}

void TestHomePage::tabsKeepTheirState()
{
    // The real connect page takes the place of the recording stub, because the test types into its
    // address field.
    m_pages.install([](const QString &deviceId) { return new ConnectPage(deviceId); });
    HomePage *page = openHome(QStringLiteral("viewer-3"));
    QVERIFY(page);
    auto *bar = page->findChild<NavigationBar *>();
    QTest::mouseClick(bar->destination(1), Qt::LeftButton);
    QCOMPARE(page->selectedIndex(), 1);
    auto *field = page->findChild<QLineEdit *>(QStringLiteral("addressField"));
    QVERIFY(field->isVisible());
    QTest::keyClicks(field, QStringLiteral("10.0.0.5:80"));
    QTest::mouseClick(bar->destination(0), Qt::LeftButton);
    // Leaving the tab hides the field and does not destroy it. The pointer taken above stays in
    // use for the rest of the test, which holds only while tabs are kept and not rebuilt.
    QVERIFY(!field->isVisible());
    QVERIFY(page->findChild<QWidget *>(QStringLiteral("devicesTab"))->isVisible());
    QTest::mouseClick(bar->destination(1), Qt::LeftButton);
    QCOMPARE(field->text(), QStringLiteral("10.0.0.5:80"));
    // The tab was given this page's device id.
    QCOMPARE(page->findChild<ConnectPage *>()->deviceId(), page->deviceId());
}

void TestHomePage::backFromEveryTabWhenPushed()
{
    m_pages.install([](const QString &deviceId) { return new ConnectPage(deviceId); });
    // With a page beneath it the home page has somewhere to go back to, which is what makes its
    // back buttons appear.
    m_window->navigator->push(RecordingDirectory::stub(QStringLiteral("beneath")));
    HomePage *page = openHome(QString());
    QVERIFY(page);
    auto *bar = page->findChild<NavigationBar *>();
    for (int tab : {0, 1, 2}) {
        QTest::mouseClick(bar->destination(tab), Qt::LeftButton);
        int shownBacks = 0;
        // Bars in hidden tabs are not visible and add nothing, so the sum counts the back buttons
        // the user can see: 0 would leave a tab without a way back, 2 would show it twice.
        for (AppBar *appBar : page->findChildren<AppBar *>())
            shownBacks += appBar->isVisible() && appBar->isBackVisible();
        QCOMPARE(shownBacks, 1);
    }
    QAbstractButton *back = nullptr;
    // Each tab may have a button of this name, so the visible one is picked. The loop above ended
    // on tab 2 and has shown that exactly one bar there offers it.
    for (auto *button : page->findChildren<QAbstractButton *>(QStringLiteral("appBarBack")))
        back = button->isVisible() ? button : back;
    QTest::mouseClick(back, Qt::LeftButton);
    QCOMPARE(m_window->navigator->depth(), 1);
    QCOMPARE(m_window->navigator->top()->objectName(), QStringLiteral("beneath"));
}

void TestHomePage::accessibility()
{
    const QString token = signUp();
    ApiClient api(m_serverUrl);
    QVERIFY(!api.bind(token, QStringLiteral("uuid-a11y")).isEmpty());
    HomePage *page = openHome(QString());
    QVERIFY(page);
    // The search starts at the window's root, so an element counts only if assistive tools can
    // reach it from there.
    QWidget *root = &m_window->root;

    // Both the name and the role must fit: a label that merely reads "设备" is not a tab.
    for (const char *label : {"设备", "连接", "我的"})
        QVERIFY2(findAccessible(root, QString::fromUtf8(label), QAccessible::PageTab), label);
    QAccessibleInterface *refresh = findAccessible(root, QStringLiteral("刷新设备列表"), QAccessible::Button);
    QVERIFY(refresh);
    QSignalSpy shown(page, &HomePage::devicesChanged);
    // Pressed through the accessible interface and not with the mouse, so the action itself has to
    // be wired to the reload.
    QVERIFY(pressAccessible(refresh));
    QVERIFY(shown.wait());
    // Read after the reload, from the card that is in the list now.
    const QString deviceName = card(page, 0)->text();
    QAccessibleInterface *device = findAccessible(root, deviceName, QAccessible::Button);
    QVERIFY(device);
    QVERIFY(pressAccessible(device));
    // One entry comes from the connect tab and one from the press: the device never sent a
    // heartbeat, so it opens the connect screen.
    QTRY_COMPARE(m_pages.connectIds.size(), 2);
    // Brings the home page back on top; the elements looked for next belong to it.
    m_window->navigator->pop();
    QVERIFY(findAccessible(root, QStringLiteral("在线"), QAccessible::StaticText)
            || findAccessible(root, QStringLiteral("离线"), QAccessible::StaticText));
    QVERIFY(findAccessible(root, QStringLiteral("TARVO Remote"), QAccessible::StaticText));

    QVERIFY(pressAccessible(findAccessible(root, QStringLiteral("我的"), QAccessible::PageTab)));
    QCOMPARE(page->selectedIndex(), 2);
    // The same words name the tab and the title of its page; the role tells the two apart.
    QVERIFY(findAccessible(root, QStringLiteral("我的"), QAccessible::StaticText));
    QVERIFY(findAccessible(root, QStringLiteral("设备配额"), QAccessible::StaticText));
    QVERIFY(pressAccessible(findAccessible(root, QStringLiteral("设置"), QAccessible::Button)));
    QTRY_COMPARE(m_pages.opened, QStringList{"settings"});
    m_window->navigator->pop();
    // Pressed last, because logging out removes the home page and with it everything found so far.
    QAccessibleInterface *logout = findAccessible(root, QStringLiteral("退出登录"), QAccessible::Button);
    QVERIFY(pressAccessible(logout));
    QTRY_COMPARE(m_window->navigator->top()->objectName(), QStringLiteral("fakeLogin"));
}

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"
