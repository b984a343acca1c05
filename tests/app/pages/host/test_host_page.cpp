// The host screen on a private Xvfb with the real core: it starts sharing by itself after its
// first paint, shows the state, rate, device and address, and its controls act on the server.
// Also the application's own ways of opening it: the "/host" route and `--share --port N`.
#include "AppServices.h"
#include "AppSettings.h"
#include "FilledButton.h"
#include "HostPage.h"
#include "HostPresence.h"
#include "Icon.h"
#include "LocalAddress.h"
#include "IconButton.h"
#include "Navigator.h"
#include "OutlinedField.h"
#include "TextButton.h"
#include "PageDirectory.h"
#include "RelayService.h"
#include "ServiceScope.h"
#include "SharingServer.h"
#include "StateEmblem.h"
#include "Switch.h"
#include "TarvoApp.h"
#include "TestViewer.h"

#include "HostAccess.h"
#include "HostIdentity.h"
#include "HostSession.h"

#include <QAccessible>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

#include "XTestScreen.h"

// Each test builds a HostPage, finds its widgets by object name, clicks them as a user would and
// compares the labels with the state of the page's SharingServer. TestViewer clients connect to
// that server with the code and fingerprint taken from the page, so both ends of a session can be
// checked. One X screen serves the whole run, while init() and cleanup() give each test its own
// data directory and drop its page. Most tests begin with showPage(), which waits until sharing
// runs; tests of routes, navigation and the command line build what they need themselves.
class TestHostPage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before the tests, and init() and cleanup() around each
    // test function, once per row when the function has a data table.
    void initTestCase();
    void init();
    void cleanup();

    void startsByItselfAfterFirstPaint();
    void deviceCardShowsTheId_data();
    void deviceCardShowsTheId();
    void rateLineFollowsSharingAndKeepsItsValue();
    void accessSwitchChangesOnlyItsCard();
    void previewSwitchIsSavedAndFollowed();
    void mainButtonStopsAndStarts();
    void controlsAreReachableByTheirNames();
    void closingThePageEndsSharing();
    void viewerCapFollowsTheSetting();
    void relayRegistersTheIdOnItsOwn();
    void unboundPageLeavesTheRelayIdAlone();
    void routeOpensItUnbound();
    void settingsActionOpensSettings();
    void shareCommandStartsSharing();
    void codeCardShowsCodeFingerprintAndRefusals();
    void permanentPasswordIsSetUsedAndCleared();

private:
    // An empty id gives an unbound page. The returned pointer is only borrowed: m_page keeps the
    // page, and cleanup() destroys it.
    HostPage *showPage(const QString &deviceId = QString());
    template<typename T>
    T *child(const char *name) const;
    QString text(const char *name) const { return child<QLabel>(name)->text(); }
    void animateUntil(const std::function<bool()> &done);
    // What a user reads off the page: its access code and its host's fingerprint.
    QString pageCode() const { return m_page->session()->access()->code(); }
    QByteArray pageFingerprint() const { return m_page->server()->identity().fingerprint(); }

    // Members are destroyed in reverse order, so a page goes before its data directory and the
    // directory before the screen the page is drawn on.
    std::unique_ptr<XTestScreen> m_screen;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<HostPage> m_page;
};

void TestHostPage::initTestCase()
{
    // Made once, since the tests share it; m_page and m_home are renewed for each test instead.
    m_screen = std::make_unique<XTestScreen>();
    QVERIFY(m_screen->isOpen());
    m_screen->fill(0, 0, 400, 300, 0x334455); // the test's window covers the screen; keep it low
    XLowerWindow(m_screen->display(), m_screen->window());
    m_screen->sync();
}

void TestHostPage::init()
{
    // A fresh directory per test keeps choices saved by one test, such as the preview switch or
    // the viewer cap, from reaching the next. The variable must be set before a page or an
    // AppSettings is made.
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("APPDATA", m_home->path().toUtf8());
}

void TestHostPage::cleanup()
{
    // The page goes first, while its directory still exists. Qt Test runs cleanup() after a failed
    // check too, so a test that returns early leaves no page sharing behind it.
    m_page.reset();
    m_home.reset();
}

// Looks through all descendants of m_page, and both the type and the object name must match. A
// miss ends the whole run through qFatal, so callers use the result without a null check.
template<typename T>
T *TestHostPage::child(const char *name) const
{
    T *found = m_page->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s on the page", name);
    return found;
}

HostPage *TestHostPage::showPage(const QString &deviceId)
{
    // Port 0 leaves the choice of a free port to the system, so tests ask the server for the real
    // one. make_unique builds the new page before the assignment frees the old one: a test that
    // wants a second page must reset m_page first, or two pages exist at once.
    m_page = std::make_unique<HostPage>(deviceId, 0);
    // The spy has to exist before show(), because showing the page is what leads to the start.
    QSignalSpy started(m_page.get(), &HostPage::started);
    // animateUntil() paints at x 1600, to the right of a page 720 wide. A much wider page could
    // cover that area and hide the changes from the capture.
    m_page->resize(720, 900);
    m_page->show();
    // QVERIFY leaves its function with a plain return, which does not compile where a pointer must
    // be returned, so each check sits in its own lambda. A failure is still recorded, but
    // showPage() carries on and returns the page.
    [&] { QVERIFY(started.wait(10000)); }();
    [&] { QTRY_VERIFY(m_page->server()->isSharing()); }();
    return m_page.get();
}

// Draws changing pictures so that frames keep coming, until `done`.
void TestHostPage::animateUntil(const std::function<bool()> &done)
{
    // The first step gives 0x102030 * 7 + 0x0F1F2F = 0x80007F. The mask keeps the value within 24
    // bits, and the next step starts from there, so successive fills differ in colour.
    uint32_t colour = 0x102030;
    // The macro evaluates the lambda again on each poll, so every poll paints once and then asks
    // `done`. Between polls the event loop runs, which lets the server and viewers in this process
    // work. A timeout leaves only this helper; the failure is recorded and the caller goes on.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            colour = (colour * 7 + 0x0F1F2F) & 0xFFFFFF;
            m_screen->fill(1600, 880, 200, 150, colour); // clear of the page window
            m_screen->sync();
            return done();
        }(),
        20000);
}

void TestHostPage::startsByItselfAfterFirstPaint()
{
    m_page = std::make_unique<HostPage>(QString(), 0);
    // These checks run before show(), so they describe a page that is built but has not started
    // anything.
    QCOMPARE(text("hostHeadline"), QStringLiteral("等待远程连接"));
    QCOMPARE(text("hostStatus"), QStringLiteral("未启动"));
    QCOMPARE(child<FilledButton>("hostMainButton")->text(), QStringLiteral("开始共享"));
    QCOMPARE(child<FilledButton>("hostMainButton")->iconName(), QStringLiteral("play_arrow"));
    QVERIFY(!child<StateEmblem>("hostEmblem")->isSharing());
    QVERIFY(!m_page->hasStarted());

    QSignalSpy started(m_page.get(), &HostPage::started);
    m_page->show();
    QVERIFY(started.wait(10000));
    // Polled, because the started signal alone is not taken as proof that sharing is already
    // running; showPage() waits for isSharing() in the same way.
    QTRY_COMPARE(text("hostHeadline"), QStringLiteral("正在共享屏幕"));
    SharingServer *server = m_page->server();
    // The expected address comes from the same lookup the page's text must agree with, and falls
    // back to loopback on a machine without a usable IPv4 address. The port is read after the
    // start, when the requested 0 has become a real one.
    const QString ip = LocalAddress::firstIpv4(LocalAddress::systemInterfaces()).value_or(QStringLiteral("127.0.0.1"));
    const QString address = QStringLiteral("%1:%2").arg(ip).arg(server->port());
    QCOMPARE(text("hostStatus"), QStringLiteral("共享中 ") + address);
    QCOMPARE(text("hostAddress"), QStringLiteral("本机地址 ") + address);
    QCOMPARE(child<FilledButton>("hostMainButton")->text(), QStringLiteral("停止共享"));
    QCOMPARE(child<FilledButton>("hostMainButton")->iconName(), QStringLiteral("stop"));
    QVERIFY(child<StateEmblem>("hostEmblem")->isSharing());
    QCOMPARE(child<StateEmblem>("hostEmblem")->iconName(), QStringLiteral("screen_share"));

    // A viewer shows in the status at once.
    TestViewer viewer{quint16(server->port()), pageCode(), pageFingerprint()};
    QTRY_COMPARE(text("hostStatus"), QStringLiteral("有控制端接入 (1)"));
}

void TestHostPage::deviceCardShowsTheId_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("shown");
    // The bound row expects the id itself on the card, the empty id the text for "not bound". Each
    // row runs the test on a page of its own.
    QTest::newRow("bound") << QStringLiteral("42") << QStringLiteral("42");
    QTest::newRow("unbound") << QString() << QStringLiteral("未绑定");
}

void TestHostPage::deviceCardShowsTheId()
{
    QFETCH(QString, deviceId);
    QFETCH(QString, shown);
    showPage(deviceId);
    QCOMPARE(text("hostDeviceId"), shown);
    // No account service in this test: nothing to send, whatever the id.
    QVERIFY(!m_page->presence()->isRunning());
}

void TestHostPage::rateLineFollowsSharingAndKeepsItsValue()
{
    showPage();
    auto *rate = child<QLabel>("hostRate");
    // isHidden() reports the label's own state, so the result does not depend on whether the
    // window is really on the screen.
    QVERIFY(rate->isHidden()); // sharing, but no rate computed yet

    // Held by pointer so that the viewer can be disconnected in the middle of the test.
    auto viewer = std::make_unique<TestViewer>(quint16(m_page->server()->port()), pageCode(), pageFingerprint());
    // A rate needs captured frames, and a still screen may give none, so the picture is kept
    // changing until the server has a value.
    animateUntil([&] { return m_page->server()->fps() > 0; });
    QVERIFY(!rate->isHidden());
    // Kept as text, to show later that the line stays exactly the same once the last viewer has
    // gone.
    const QString shown = QStringLiteral("采集帧率: %1 FPS").arg(m_page->server()->fps());
    QCOMPARE(rate->text(), shown);
    QVERIFY(m_page->server()->fps() <= 31);

    viewer.reset();
    QTRY_COMPARE(m_page->server()->viewerCount(), 0);
    QVERIFY(!rate->isHidden());
    QCOMPARE(rate->text(), shown);

    // The server is stopped directly rather than through the button. The label must follow within
    // the call, as nothing here waits for the event loop.
    m_page->server()->stopSharing();
    QVERIFY(rate->isHidden());
    QVERIFY(m_page->server()->fps() > 0); // the value is kept, just not shown
}

void TestHostPage::accessSwitchChangesOnlyItsCard()
{
    showPage();
    TestViewer connected{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QTRY_COMPARE(m_page->server()->viewerCount(), 1);
    // Taken while a viewer is connected, so the check further down proves that the status line
    // moved on when the viewer was put out.
    const QString status = text("hostStatus");
    auto *toggle = child<Switch>("hostAccessSwitch");
    auto *padlock = child<Icon>("hostAccessIcon");
    QVERIFY(toggle->isChecked());
    QCOMPARE(padlock->name(), QStringLiteral("lock_open"));
    QCOMPARE(text("hostAccessSubtitle"), QStringLiteral("允许控制端发起连接"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!toggle->isChecked());
    QVERIFY(!m_page->server()->allowControl());
    QCOMPARE(padlock->name(), QStringLiteral("lock"));
    QCOMPARE(text("hostAccessSubtitle"), QStringLiteral("已拒绝所有接入请求"));
    // Off means off: the viewer that was in is out at once.
    QCOMPARE(m_page->server()->viewerCount(), 0);
    // The server drops the viewer within the click, but the viewer learns of it over its socket
    // and needs the event loop, hence the polling.
    QTRY_VERIFY(connected.isClosed());
    QCOMPARE(connected.bye(), ControlMessage::ByeReason::AccessOff);
    QVERIFY(text("hostStatus") != status);

    // The code and fingerprint are right, so only the switch can be the cause; the handshake must
    // report AccessOff and not a wrong password.
    TestViewer refused{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QVERIFY(!refused.waitConnected());
    QCOMPARE(refused.handshake().error(), PeerHandshake::Error::AccessOff);

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(m_page->server()->allowControl());
    QCOMPARE(padlock->name(), QStringLiteral("lock_open"));
}

// "设备预览" is on until the user turns it off; the choice holds for the presence at once and
// for the next page.
void TestHostPage::previewSwitchIsSavedAndFollowed()
{
    showPage();
    auto *toggle = child<Switch>("hostPreviewSwitch");
    QVERIFY(toggle->isChecked());
    QVERIFY(m_page->presence()->previewsEnabled());
    // Two separate conditions: previewsEnabled() is the user's choice, while offersPreviews()
    // stays false here although that choice is on.
    QVERIFY(m_page->presence()->offersPreviews() == false); // unbound: no device to show

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!toggle->isChecked());
    QVERIFY(!m_page->presence()->previewsEnabled());
    QCOMPARE(text("hostPreviewSubtitle"), QStringLiteral("不上传屏幕画面"));
    // A new AppSettings object sees the change, so the click has stored the choice and not just
    // altered the page.
    QVERIFY(!AppSettings().previewsEnabled());

    // Without this reset the old page would still be alive while showPage() builds the next one.
    // The data directory stays the same within a test, which is how the second page finds the
    // saved choice.
    m_page.reset();
    showPage(QStringLiteral("42"));
    QVERIFY(!child<Switch>("hostPreviewSwitch")->isChecked());
    QVERIFY(!m_page->presence()->previewsEnabled());
    QTest::mouseClick(child<Switch>("hostPreviewSwitch"), Qt::LeftButton);
    QVERIFY(AppSettings().previewsEnabled());
    QVERIFY(m_page->presence()->previewsEnabled());
}

void TestHostPage::mainButtonStopsAndStarts()
{
    showPage();
    auto *button = child<FilledButton>("hostMainButton");
    TestViewer viewer{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QTRY_COMPARE(m_page->server()->viewerCount(), 1);

    QTest::mouseClick(button, Qt::LeftButton);
    // Stopping shows on the page within the click, so these checks do not wait. The viewer's own
    // end and the later restart are polled.
    QCOMPARE(text("hostStatus"), QStringLiteral("已停止共享"));
    QCOMPARE(text("hostHeadline"), QStringLiteral("等待远程连接"));
    QCOMPARE(button->text(), QStringLiteral("开始共享"));
    QVERIFY(!child<StateEmblem>("hostEmblem")->isSharing());
    QTRY_VERIFY(viewer.isClosed());

    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(text("hostHeadline"), QStringLiteral("正在共享屏幕"));
    // Only the prefix is compared, because the address and port follow it and the port may differ
    // after a restart.
    QVERIFY(text("hostStatus").startsWith(QStringLiteral("共享中 ")));
    QCOMPARE(button->text(), QStringLiteral("停止共享"));
}

void TestHostPage::controlsAreReachableByTheirNames()
{
    showPage();
    auto *button = child<FilledButton>("hostMainButton");
    // Qt owns the interfaces returned here, so the test must not delete them.
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
    QVERIFY(access);
    QCOMPARE(access->text(QAccessible::Name), QStringLiteral("停止共享"));
    QVERIFY(access->actionInterface());
    // Presses the button the way assistive software does, without a mouse event. The result is
    // polled, since such a press may take effect after the call returns.
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(text("hostStatus"), QStringLiteral("已停止共享"));

    QAccessibleInterface *status = QAccessible::queryAccessibleInterface(child<QLabel>("hostStatus"));
    QCOMPARE(status->text(QAccessible::Name), QStringLiteral("已停止共享"));
    QAccessibleInterface *toggle = QAccessible::queryAccessibleInterface(child<Switch>("hostAccessSwitch"));
    QCOMPARE(toggle->text(QAccessible::Name), QStringLiteral("接受接入请求"));
    // This button shows an icon and no caption, so a screen reader depends on the name it is
    // given. The wording is left open; it just must not be empty.
    QAccessibleInterface *relay = QAccessible::queryAccessibleInterface(child<QWidget>("hostRelayButton"));
    QVERIFY(!relay->text(QAccessible::Name).isEmpty());
}

void TestHostPage::closingThePageEndsSharing()
{
    showPage();
    // Read now, because the server can no longer be asked once the page is gone.
    const quint16 port = quint16(m_page->server()->port());
    TestViewer viewer(port, pageCode(), pageFingerprint());
    // Waiting for a frame makes sure that the page is closed during a running stream, not during
    // the handshake.
    QTRY_VERIFY(viewer.frameCount() >= 1);
    m_page.reset();
    QTRY_VERIFY(viewer.isClosed());
    // The empty code and fingerprint do not matter: nobody listens on the port any more, so the
    // connection is refused before any handshake.
    TestViewer late(port, QString(), QByteArray());
    QTRY_VERIFY(late.isClosed());
    QCOMPARE(late.socket().error(), QAbstractSocket::ConnectionRefusedError);
    // The core is free again for the next page.
    showPage();
    TestViewer next{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QTRY_VERIFY(next.frameCount() >= 1);
    // A new viewer has no earlier picture to build on, so its first frame must be complete in
    // itself.
    QVERIFY(next.frames().first().keyframe);
}

// Only the rendezvous service in scope: with an account service a bound page would talk to the
// default backend.
static std::unique_ptr<ServiceScope> relayOnlyScope()
{
    auto scope = std::make_unique<ServiceScope>();
    scope->add<RelayService>([] { return new RelayService; });
    return scope;
}

void TestHostPage::relayRegistersTheIdOnItsOwn()
{
    auto scope = relayOnlyScope();
    RelayService *relay = scope->get<RelayService>();
    // Bound to port 0 on loopback, so the system picks the port, and localPort() passes it on to
    // the relay service.
    QUdpSocket rendezvous; // stands where the rendezvous server would
    QVERIFY(rendezvous.bind(QHostAddress::LocalHost, 0));
    // Must come before showPage(), because the page registers as it starts sharing and would
    // otherwise address another server.
    relay->configureServer(QStringLiteral("127.0.0.1"), rendezvous.localPort(), 1);

    QSignalSpy changes(relay, &RelayService::changed);
    showPage(QStringLiteral("8086"));
    QCOMPARE(relay->deviceId(), QStringLiteral("8086"));
    auto *button = child<IconButton>("hostRelayButton");

    // A bound host registers as it starts sharing, with no button pressed.
    QTRY_VERIFY(rendezvous.hasPendingDatagrams());
    // The datagram begins with a byte of value 1 and carries the id in JSON text without spaces,
    // which is why the search string has none either.
    const QByteArray registration = rendezvous.receiveDatagram().data();
    QCOMPARE(registration.at(0), char(1));
    QVERIFY(registration.contains("\"device_id\":\"8086\""));
    QTRY_VERIFY(relay->isRegistered());
    QTRY_COMPARE(button->iconName(), QStringLiteral("cloud_done"));

    // Registered: the button does nothing.
    const int before = int(changes.count());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(int(changes.count()), before);
    QVERIFY(!relay->isConnecting());
    relay->dispose();
    // The scope is local to this test. Leaving the page to cleanup() would destroy it after the
    // scope and its relay service had gone.
    m_page.reset();
}

void TestHostPage::unboundPageLeavesTheRelayIdAlone()
{
    auto scope = relayOnlyScope();
    RelayService *relay = scope->get<RelayService>();
    // Stands for an id set before the page opened; an unbound page must not replace it with its
    // own empty one.
    relay->setDeviceId(QStringLiteral("earlier"));
    showPage();
    QCOMPARE(relay->deviceId(), QStringLiteral("earlier"));
    // Dropped here for the same reason as in the relay test: the page must not outlive the local
    // scope.
    m_page.reset();
}

void TestHostPage::routeOpensItUnbound()
{
    auto scope = std::make_unique<ServiceScope>();
    registerAppServices(*scope);
    // The application takes over the scope, which is empty here afterwards. The pages built below
    // are declared later and are therefore destroyed before the application.
    TarvoApp app(std::move(scope));
    // Built, never shown: it does not start, so it does not take the default port.
    std::unique_ptr<QWidget> built(app.routes().build(QStringLiteral("/host")));
    // The route returns a plain QWidget, and the cast gives null if it built some other kind of
    // page.
    auto *page = qobject_cast<HostPage *>(built.get());
    QVERIFY(page);
    QVERIFY(page->deviceId().isEmpty());
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("hostDeviceId"))->text(), QStringLiteral("未绑定"));
    QCOMPARE(page->server()->port(), SharingServer::kDefaultPort);

    // The directory's own factory passes the id on to the page, unlike the route, which leaves it
    // empty.
    std::unique_ptr<QWidget> bound(PageDirectory::instance().host(QStringLiteral("d-7"), 0, {}));
    QCOMPARE(qobject_cast<HostPage *>(bound.get())->deviceId(), QStringLiteral("d-7"));
}

// The program itself: `tarvo_remote --share --port N` is sharing on N without anyone touching it.
void TestHostPage::settingsActionOpensSettings()
{
    Navigator navigator;
    // This page is handed to the navigator and not kept in m_page, so child(), text() and
    // cleanup() do not apply to it.
    auto *page = new HostPage(QString(), 0);
    navigator.push(page);
    PageDirectory saved = PageDirectory::instance();
    PageDirectory::instance().settings = [] {
        auto *settings = new QWidget;
        settings->setObjectName(QStringLiteral("settingsStandIn"));
        return settings;
    };
    navigator.resize(720, 900);
    navigator.show();
    // Looked up as QAbstractButton, so the test does not depend on the button's exact class.
    QTest::mouseClick(page->findChild<QAbstractButton *>(QStringLiteral("hostSettingsButton")), Qt::LeftButton);
    PageDirectory::instance() = saved;
    QCOMPARE(navigator.depth(), 2);
    QCOMPARE(navigator.top()->objectName(), QStringLiteral("settingsStandIn"));
}

void TestHostPage::shareCommandStartsSharing()
{
    // Another process cannot be asked which port it got, so a free one is found first and named on
    // the command line.
    const quint16 port = freePort();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), m_home->path());
    program.setProcessEnvironment(env);
    // Error output of the program goes straight to the test's own, where it helps to explain a
    // failed start.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program finds this identity in its data directory and accepts this password.
    const HostIdentity identity = HostIdentity::loadOrCreate(m_home->path() + QStringLiteral("/tarvo"));
    QVERIFY2(identity.isValid(), qPrintable(identity.errorString()));
    const QString passwordFile = m_home->filePath(QStringLiteral("password.txt"));
    const QString password = QStringLiteral("unattended-4711");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The line ends in a newline but the viewer below sends the password without one, so the
    // program must not count it as part of the password. Closing the file writes it out before the
    // program reads it.
    file.write(password.toUtf8() + '\n');
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // TARVO_BIN_DIR must be set for the test. If it is not, the path becomes "/tarvo_remote" and
    // the check for a started program fails.
    program.start(qEnvironmentVariable("TARVO_BIN_DIR") + QStringLiteral("/tarvo_remote"),
                  {QStringLiteral("--share"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--password-file"), passwordFile});
    QVERIFY(program.waitForStarted());
    std::unique_ptr<TestViewer> viewer;
    // The program needs time before it listens, and an early viewer is closed at once. Each poll
    // replaces a closed viewer with a new one and leaves a live one alone, until the first frame
    // arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!viewer || viewer->isClosed())
                viewer = std::make_unique<TestViewer>(port, password, identity.fingerprint());
            return viewer->frameCount() >= 1;
        }(),
        30000);
    QVERIFY(viewer->frames().first().keyframe);
    QCOMPARE(viewer->frames().first().decodeResult, 0);
    QCOMPARE(viewer->width(), m_screen->width());
    // Asks the program to end and requires it to do so within ten seconds. If a check above fails
    // first, QProcess kills the program when it is destroyed.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

// The code viewers type is shown large, the fingerprint in its short form, and a wrong code
// shows as a refused attempt; a session that used the code leaves a new one behind (once the
// viewer's time to come back is over).
void TestHostPage::codeCardShowsCodeFingerprintAndRefusals()
{
    showPage();
    // Shortened so that the new code appears well within the five seconds QTRY_VERIFY waits by
    // default.
    m_page->server()->setCodeGrace(std::chrono::milliseconds(300));
    const QString code = pageCode();
    QCOMPARE(text("hostAccessCode"), code);
    QCOMPARE(text("hostFingerprint"), QStringLiteral("主机指纹 ") + HostIdentity::displayForm(pageFingerprint()));
    QVERIFY(child<QLabel>("hostRefusedAttempts")->isHidden());

    // Only the code is wrong; the right fingerprint keeps the host check from being the reason for
    // the refusal.
    TestViewer wrong{quint16(m_page->server()->port()), QStringLiteral("ZZZZZZ"), pageFingerprint()};
    QVERIFY(!wrong.waitConnected());
    QTRY_COMPARE(text("hostRefusedAttempts"), QStringLiteral("已拒绝 1 次尝试"));
    QVERIFY(!child<QLabel>("hostRefusedAttempts")->isHidden());

    {
        // The same code still works after the refused attempt. The viewer disconnects at the end
        // of this block, and only then does the time to come back begin to run.
        TestViewer viewer{quint16(m_page->server()->port()), code, pageFingerprint()};
        QVERIFY(viewer.waitConnected());
        QTRY_COMPARE(m_page->server()->viewerCount(), 1);
    }
    QTRY_VERIFY(text("hostAccessCode") != code);
    // The label must show the new code that the access object now holds, not merely something
    // different from the old one.
    QCOMPARE(text("hostAccessCode"), pageCode());
}

// A password typed on the host screen lets a viewer in without the code, stays in place after
// the session (unlike the code) and is gone once cleared; a short one is refused.
void TestHostPage::permanentPasswordIsSetUsedAndCleared()
{
    showPage();
    auto *field = child<OutlinedField>("hostPasswordField");
    QCOMPARE(text("hostPasswordState"), QStringLiteral("未设置固定密码：仅可用访问码接入"));
    QVERIFY(child<TextButton>("hostPasswordClear")->isHidden());

    QTest::keyClicks(field, QStringLiteral("short"));
    QTest::mouseClick(child<TextButton>("hostPasswordSave"), Qt::LeftButton);
    QVERIFY(!m_page->session()->access()->hasPassword());

    const QString password = QStringLiteral("unattended-4711");
    // setText() replaces anything the refused attempt left in the field, while typed keys would be
    // added to it.
    field->setText(password);
    QTest::mouseClick(child<TextButton>("hostPasswordSave"), Qt::LeftButton);
    QVERIFY(m_page->session()->access()->hasPassword());
    // A saved password does not stay behind in the field; only the state line tells that there is
    // one.
    QVERIFY(field->text().isEmpty());
    QCOMPARE(text("hostPasswordState"), QStringLiteral("已设置固定密码，可无人值守接入"));

    const quint16 port = quint16(m_page->server()->port());
    {
        TestViewer viewer(port, password, pageFingerprint());
        QVERIFY(viewer.waitConnected());
        QTRY_VERIFY(viewer.frameCount() >= 1);
    }
    // The first session must be over before the second begins, so that the second shows the
    // password still works after it was used.
    QTRY_COMPARE(m_page->server()->viewerCount(), 0);
    TestViewer again(port, password, pageFingerprint());
    QVERIFY(again.waitConnected());

    QTest::mouseClick(child<TextButton>("hostPasswordClear"), Qt::LeftButton);
    QCOMPARE(text("hostPasswordState"), QStringLiteral("未设置固定密码：仅可用访问码接入"));
    // Access is still switched on, so the reason is WrongPassword and not AccessOff as with the
    // switch.
    TestViewer refused(port, password, pageFingerprint());
    QVERIFY(!refused.waitConnected());
    QCOMPARE(refused.handshake().error(), PeerHandshake::Error::WrongPassword);
}

// The cap on viewers comes from the settings when sharing starts, and again when the screen
// shows after the settings screen changed it: a viewer past it is refused.
void TestHostPage::viewerCapFollowsTheSetting()
{
    // Saved before the page exists, because the cap is taken from the settings when sharing
    // starts.
    QVERIFY(AppSettings().setMaxViewers(1));
    showPage(QString());
    QCOMPARE(m_page->server()->maxViewers(), 1);
    TestViewer first{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QTRY_COMPARE(m_page->server()->viewerCount(), 1);
    // Its code and fingerprint are right, so the cap of one is what closes it; the first viewer
    // must stay connected.
    TestViewer second{quint16(m_page->server()->port()), pageCode(), pageFingerprint()};
    QTRY_VERIFY(second.isClosed());
    QCOMPARE(m_page->server()->viewerCount(), 1);

    QVERIFY(AppSettings().setMaxViewers(3));
    // Hiding and showing stands for the return from the settings screen. The server must have the
    // new cap as soon as show() returns, with the same page and no restart.
    m_page->hide();
    m_page->show();
    QCOMPARE(m_page->server()->maxViewers(), 3);
}

// Supplies main() with the application object and runs the tests. The moc output is included after
// it because a class with Q_OBJECT declared in a .cpp file needs its generated code in the same
// unit.
QTEST_MAIN(TestHostPage)
#include "test_host_page.moc"
