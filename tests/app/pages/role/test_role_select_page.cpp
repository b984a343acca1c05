// The role selection screen driven with real mouse and key events against the real backend on
// loopback, with a throw-away database.
#include "AccessibleTree.h"
#include "Avatar.h"
#include "HoldingProxy.h"
#include "LoginPage.h"
#include "PageTestSupport.h"
#include "RoleCard.h"
#include "RoleSelectPage.h"
#include "TextButton.h"

#include <QJsonDocument>
#include <QLabel>

namespace {
constexpr int kWait = 30000;
// Beginning of the success message, followed by the device id. Tests also use it the other way
// round, to show that no success was reported.
const QString kBoundPrefix = QStringLiteral("设备已绑定 · 设备ID: ");

// Finds a card by its exact title. A missing card ends the whole program through qFatal(), so
// callers may use the result without a null check.
RoleCard *card(QWidget *page, const QString &title)
{
    for (RoleCard *c : page->findChildren<RoleCard *>())
        if (c->text() == title)
            return c;
    qFatal("no card %s", qPrintable(title));
}

// Returns null when the page has no such button; visibility is not looked at.
QAbstractButton *logoutButton(QWidget *page)
{
    for (TextButton *b : page->findChildren<TextButton *>())
        if (b->text() == QStringLiteral("退出登录"))
            return b;
    return nullptr;
}
} // namespace

// Most tests sign in through the service, open the page and tap a card. Where the order of answers
// matters, a HoldingProxy is put between the service and the backend.
class TestRoleSelectPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void greetsAndShowsMachineId();
    void userWithoutName();
    void chooseRole_data();
    void chooseRole();
    void bindingFailure_data();
    void bindingFailure();
    void logoutClearsTheStack();
    void secondCardMovesTheIndicator();
    void resultAfterLogoutChangesNothing();
    void resultAfterPageClosedChangesNothing();
    void accessibleRoles();

private:
    RoleSelectPage *openPage();
    void signIn();

    std::unique_ptr<Theme> m_theme;
    TestServer m_server;
    QString m_url;
    // Name of the account made by the latest signIn(); the tests that check the greeting compare
    // with it.
    QString m_name;
    std::unique_ptr<PageHarness> m_harness;
};

void TestRoleSelectPage::initTestCase()
{
    m_theme = installAppLook();
    QVERIFY(m_theme);
    // The option and its value are passed to the one backend that serves the whole run, in which
    // several tests bind a device.
    QVERIFY2(startBackend(m_server, {QStringLiteral("--device-quota"), QStringLiteral("100")}),
             qPrintable(m_server.log()));
    m_url = m_server.baseUrl();
}

void TestRoleSelectPage::cleanupTestCase()
{
    m_server.stop();
}

void TestRoleSelectPage::init()
{
    m_harness = std::make_unique<PageHarness>(m_url);
    // Logging out leads to the login page, so its factory has to be set as well for the tests that
    // expect a real LoginPage on top.
    PageDirectory::instance().login = [] { return new LoginPage; };
    PageDirectory::instance().roleSelect = [] { return new RoleSelectPage; };
}

void TestRoleSelectPage::cleanup()
{
    m_harness.reset();
}

// Registers a new account, which also leaves the harness's service signed in. It has to run before
// openPage(), because the page greets the current user. The account is new each time, so it has no
// devices yet.
void TestRoleSelectPage::signIn()
{
    m_name = freshName("role");
    const ServiceResult<> registered = QCoro::waitFor(
        m_harness->auth()->registerUser(m_name, QString(), QStringLiteral("pass-word-1")));
    QVERIFY2(registered.ok(), qPrintable(registered.message()));
}

RoleSelectPage *TestRoleSelectPage::openPage()
{
    auto *page = new RoleSelectPage;
    m_harness->show(page);
    return page;
}

void TestRoleSelectPage::greetsAndShowsMachineId()
{
    signIn();
    RoleSelectPage *page = openPage();
    QVERIFY(showsLabel(page, QStringLiteral("你好，") + m_name));
    QVERIFY(showsLabel(page, QStringLiteral("选择本次使用方式")));
    // The avatar shows the first character of the name in upper case: a name starting with "r"
    // gives "R".
    QCOMPARE(page->findChild<Avatar *>()->content(), m_name.left(1).toUpper());
    QVERIFY(!page->isBinding());
    QVERIFY(!showsLabel(page, QStringLiteral("正在绑定设备...")));

    const QString id = valueOrFail(QCoro::waitFor(m_harness->auth()->getMachineId()));
    // The page obtains the identifier by itself after opening, so the value is polled and not
    // compared at once.
    QTRY_COMPARE(page->machineId(), id);
    QVERIFY(showsLabel(page, id));
    QVERIFY(showsLabel(page, QStringLiteral("本机唯一识别码")));
    auto *idLabel = page->findChild<QLabel *>(QStringLiteral("machineId"));
    QVERIFY(idLabel->textInteractionFlags() & Qt::TextSelectableByMouse); // can be copied
}

void TestRoleSelectPage::userWithoutName()
{
    // A session from an earlier run whose user record lacks a name.
    m_harness->home().write("session.json", R"({"token":"t-1","user":{},"server_url":")" + m_url.toUtf8() + "\"}");
    // Reads back the file written just above. The token alone makes the session count as signed
    // in, even though the user object is empty.
    QCoro::waitFor(m_harness->auth()->restoreSession());
    QVERIFY(m_harness->auth()->isLoggedIn());
    RoleSelectPage *page = openPage();
    QVERIFY(showsLabel(page, QStringLiteral("你好，")));
    // With no name to take a letter from, the avatar falls back to a question mark, and the
    // greeting ends after its comma.
    QCOMPARE(page->findChild<Avatar *>()->content(), QStringLiteral("?"));
}

void TestRoleSelectPage::chooseRole_data()
{
    QTest::addColumn<QString>("cardTitle");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("port");
    // Each row gives the card, the role it stands for, the page that must open and that page's
    // port. The 0 for the viewer is also what toInt() yields if the page has no such property.
    QTest::newRow("host") << QStringLiteral("被控端") << "host"
                          << "hostPage" << 28080;
    QTest::newRow("viewer") << QStringLiteral("主控端") << "viewer"
                            << "homePage" << 0;
}

void TestRoleSelectPage::chooseRole()
{
    QFETCH(QString, cardTitle);
    QFETCH(QString, role);
    QFETCH(QString, opened);
    QFETCH(int, port);
    signIn();
    RoleSelectPage *page = openPage();
    RoleCard *chosen = card(page, cardTitle);
    QTest::mouseClick(chosen, Qt::LeftButton);
    // Checked right after the click: the tap itself must start the binding and show the progress,
    // before any answer can come in.
    QVERIFY(page->isBinding());
    QCOMPARE(page->selectedRole(), role);
    QVERIFY(chosen->isBusy());
    QVERIFY(showsLabel(page, QStringLiteral("正在绑定设备...")));

    Navigator *navigator = m_harness->navigator();
    QTRY_COMPARE_WITH_TIMEOUT(navigator->top()->objectName(), opened, kWait);
    // The page that opens replaces the role screen, so there is no way back to it by popping.
    QCOMPARE(navigator->depth(), 1);
    // The opened page carries the device id as a property. It is the reference for the message and
    // for the backend's list below.
    const QString deviceId = navigator->top()->property("deviceId").toString();
    QVERIFY(!deviceId.isEmpty());
    QCOMPARE(navigator->top()->property("port").toInt(), port);
    // The message bar is the application's: it stays on the page that follows.
    QCOMPARE(m_harness->message(), kBoundPrefix + deviceId);

    // The backend has this machine under that id, named after the role.
    const ServiceResult<QList<QJsonObject>> listed = QCoro::waitFor(m_harness->auth()->listDevices());
    QVERIFY(listed.ok());
    const QList<QJsonObject> devices = listed.value();
    // The account was made for this test, so exactly one device proves that a single tap bound
    // this machine once.
    QCOMPARE(devices.size(), 1);
    // Going through QVariant accepts the id as a JSON number or a string: 7 and "7" both compare
    // as "7".
    QCOMPARE(devices.first().value("device_id").toVariant().toString(), deviceId);
    // The device name starts with the card's title and a hyphen, for example "被控端-" for the host.
    QVERIFY(devices.first().value("name").toString().startsWith(cardTitle + QLatin1Char('-')));
}

void TestRoleSelectPage::bindingFailure_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("message");
    // The message is compared as a beginning: the refusal is given in full, while the network
    // error is only the fixed part before a varying description.
    QTest::newRow("refused token") << "no-such-token" << true << QStringLiteral("登录已失效，请重新登录");
    QTest::newRow("no backend") << "t-1" << false << QStringLiteral("网络错误: ");
}

void TestRoleSelectPage::bindingFailure()
{
    QFETCH(QString, token);
    QFETCH(bool, reachable);
    QFETCH(QString, message);
    QString url = m_url;
    if (!reachable) {
        // The temporary server only reserves a free port. It stops listening when it goes out of
        // scope at the end of this block, so the address built from its port refuses connections
        // afterwards.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    // Writing the session file by hand allows a token the backend never issued, or an address
    // where nothing answers. Neither can be had through signIn().
    m_harness->home().write(
        "session.json",
        QJsonDocument(QJsonObject{{"token", token}, {"user", QJsonObject{{"username", "li"}}}, {"server_url", url}})
            .toJson());
    QCoro::waitFor(m_harness->auth()->restoreSession());
    RoleSelectPage *page = openPage();
    QTest::mouseClick(card(page, QStringLiteral("主控端")), Qt::LeftButton);
    QVERIFY(page->isBinding());
    // Waits for the binding to end. The message is then checked without polling, so it must have
    // been set by the time the page is idle.
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBinding(), kWait);
    QVERIFY(m_harness->message().startsWith(message));
    if (!reachable)
        QVERIFY(m_harness->message().size() > message.size());
    // Idle again, on the same page; a card can be tapped again.
    QCOMPARE(m_harness->navigator()->top(), page);
    QVERIFY(!card(page, QStringLiteral("主控端"))->isBusy());
    QVERIFY(!showsLabel(page, QStringLiteral("正在绑定设备...")));
}

void TestRoleSelectPage::logoutClearsTheStack()
{
    signIn();
    Navigator *navigator = m_harness->navigator();
    // A page below the role screen is needed here: with a depth of 2, the test can tell clearing
    // the stack from merely replacing the top page.
    navigator->push(recordedPage("earlierPage"));
    auto *page = new RoleSelectPage;
    m_harness->show(page);
    QCOMPARE(navigator->depth(), 2);
    QVERIFY(QFile::exists(m_harness->home().file("session.json")));

    QTest::mouseClick(logoutButton(page), Qt::LeftButton);
    // No waiting here: the login page must be on top as soon as the click has been handled,
    // without depending on an answer from the backend.
    QVERIFY(qobject_cast<LoginPage *>(navigator->top()));
    QCOMPARE(navigator->depth(), 1);
    QVERIFY(!navigator->pop()); // nothing to go back to
    QVERIFY(qobject_cast<LoginPage *>(navigator->top()));
    QVERIFY(!m_harness->auth()->isLoggedIn());
    // The session file may disappear slightly later than the page changes, so its removal is
    // polled.
    QTRY_VERIFY(!QFile::exists(m_harness->home().file("session.json")));
}

void TestRoleSelectPage::secondCardMovesTheIndicator()
{
    signIn();
    // The proxy comes in after signIn(), so the registration is not counted: request 0 is the
    // host's binding and request 1 the viewer's.
    HoldingProxy proxy(m_server.port());
    m_harness->auth()->setServerUrl(proxy.url());
    RoleSelectPage *page = openPage();
    RoleCard *host = card(page, QStringLiteral("被控端"));
    RoleCard *viewer = card(page, QStringLiteral("主控端"));

    QTest::mouseClick(host, Qt::LeftButton);
    // Makes sure the host's request is number 0 before the other card is tapped; the releases
    // below depend on that order.
    QTRY_COMPARE(proxy.count(), 1);
    QVERIFY(host->isBusy());
    QTest::mouseClick(host, Qt::LeftButton); // a busy card ignores taps
    QTest::mouseClick(viewer, Qt::LeftButton);
    QVERIFY(viewer->isBusy());
    // Only the card tapped last shows the indicator, yet the host's request goes on and its answer
    // is still to come.
    QVERIFY(!host->isBusy());
    QCOMPARE(page->selectedRole(), QStringLiteral("viewer"));
    QTRY_COMPARE(proxy.count(), 2);

    // The viewer's answer comes first and decides; the host's arrives at a closed page.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(1), kWait);
    proxy.release(1);
    Navigator *navigator = m_harness->navigator();
    QTRY_COMPARE_WITH_TIMEOUT(navigator->top()->objectName(), QStringLiteral("homePage"), kWait);
    // Kept so that the check after the late answer can show that the message did not change, not
    // just that it still looks like a success.
    const QString message = m_harness->message();
    QVERIFY(message.startsWith(kBoundPrefix));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(0), kWait);
    proxy.release(0);
    QTRY_VERIFY(proxy.delivered(0));
    // Handles whatever is still queued on the client after delivery. Without it, the checks below
    // could pass simply because the late answer had not been processed yet.
    QCoreApplication::processEvents();
    QCOMPARE(navigator->top()->objectName(), QStringLiteral("homePage"));
    QCOMPARE(navigator->depth(), 1);
    QCOMPARE(m_harness->message(), message);
    QCOMPARE(proxy.count(), 2); // the ignored tap started nothing
}

void TestRoleSelectPage::resultAfterLogoutChangesNothing()
{
    signIn();
    HoldingProxy proxy(m_server.port());
    m_harness->auth()->setServerUrl(proxy.url());
    QPointer<RoleSelectPage> page = openPage();
    QTest::mouseClick(card(page, QStringLiteral("被控端")), Qt::LeftButton);
    QTRY_COMPARE(proxy.count(), 1);
    // Logs out while the binding is still waiting at the proxy, so its answer will arrive when
    // both the page and the session are gone.
    QTest::mouseClick(logoutButton(page), Qt::LeftButton);
    Navigator *navigator = m_harness->navigator();
    QVERIFY(qobject_cast<LoginPage *>(navigator->top()));
    // The page must really be destroyed before the answer is released, otherwise the test would
    // not cover a result without a receiver.
    QTRY_VERIFY(!page);

    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(0), kWait);
    proxy.release(0);
    QTRY_VERIFY(proxy.delivered(0));
    QCoreApplication::processEvents();
    QVERIFY(qobject_cast<LoginPage *>(navigator->top()));
    QCOMPARE(navigator->depth(), 1);
    // Only the success text is ruled out, so another message would not fail the test.
    QVERIFY(!m_harness->message().startsWith(kBoundPrefix));
}

void TestRoleSelectPage::resultAfterPageClosedChangesNothing()
{
    signIn();
    HoldingProxy proxy(m_server.port());
    m_harness->auth()->setServerUrl(proxy.url());
    QPointer<RoleSelectPage> page = openPage();
    QTest::mouseClick(card(page, QStringLiteral("主控端")), Qt::LeftButton);
    QTRY_COMPARE(proxy.count(), 1);
    Navigator *navigator = m_harness->navigator();
    // Unlike the logout case, the user stays signed in here and only the page goes away. The late
    // success must neither open the home page nor show a message.
    navigator->replaceTop(recordedPage("otherPage"));
    QTRY_VERIFY(!page);

    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(0), kWait);
    proxy.release(0);
    QTRY_VERIFY(proxy.delivered(0));
    QCoreApplication::processEvents();
    QCOMPARE(navigator->top()->objectName(), QStringLiteral("otherPage"));
    QCOMPARE(m_harness->message(), QString());
}

void TestRoleSelectPage::accessibleRoles()
{
    signIn();
    RoleSelectPage *page = openPage();
    QWidget *window = m_harness->window();
    QVERIFY(findControl(window, QStringLiteral("选择使用方式"), QAccessible::StaticText));
    QVERIFY(findControl(window, QStringLiteral("你好，") + m_name, QAccessible::StaticText));
    QVERIFY(findControl(window, QStringLiteral("退出登录"), QAccessible::Button));
    const QString id = valueOrFail(QCoro::waitFor(m_harness->auth()->getMachineId()));
    // The identifier appears in the accessibility tree only once the page has received it, hence
    // the polling.
    QTRY_VERIFY(findControl(window, id, QAccessible::StaticText));

    QAccessibleInterface *host = findControl(window, QStringLiteral("被控端"), QAccessible::Button);
    QAccessibleInterface *viewer = findControl(window, QStringLiteral("主控端"), QAccessible::Button);
    QVERIFY(host && viewer);
    // A card has its title as its accessible name, by which it was found, and its explanation as a
    // separate description.
    QCOMPARE(host->text(QAccessible::Description), QStringLiteral("共享本机屏幕 接受他人远程控制"));
    QVERIFY(pressAccessible(host));
    QVERIFY(page->isBinding());
    QCOMPARE(page->selectedRole(), QStringLiteral("host"));
    // The accessible press must lead through the same binding as a mouse click, up to the page
    // that opens for the host.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->navigator()->top()->objectName(), QStringLiteral("hostPage"), kWait);
}

// As the class with Q_OBJECT lives in this .cpp, the .moc include after this line is needed for
// the program to link.
QTEST_MAIN(TestRoleSelectPage)
#include "test_role_select_page.moc"
