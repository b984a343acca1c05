// The login and registration screen driven with real key and mouse events against the real
// backend on loopback, with a throw-away database.
#include "AccessibleTree.h"
#include "CollapsibleSection.h"
#include "FilledButton.h"
#include "HoldingProxy.h"
#include "LoginPage.h"
#include "OutlinedField.h"
#include "PageTestSupport.h"
#include "RoleSelectPage.h"
#include "TextButton.h"

#include <QApplication>
#include <QLabel>

namespace {
// Upper limit in milliseconds for waits that depend on the backend. The QTRY macros poll and stop
// as soon as the condition holds, so only a failing test spends the full 30 seconds.
constexpr int kWait = 30000; // password hashing on a busy machine can take a while

// Returns the first descendant button whose text matches exactly and which is visible, or null.
// The visibility check means a text from the other mode is not found while its button is hidden.
// Naming a subclass, as in button<FilledButton>, gives access to its own methods such as isBusy().
template<class Button = QAbstractButton>
Button *button(QWidget *page, const QString &text)
{
    for (Button *b : page->findChildren<Button *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Replaces the whole content of a field through events, as a user would. A failed check returns
// from this helper only: the calling test runs on, although Qt Test has already recorded the
// failure.
void typeInto(OutlinedField *f, const QString &text)
{
    QTest::mouseClick(f, Qt::LeftButton, {}, f->rect().center());
    QVERIFY(f->hasFocus());
    // With everything selected, the first key replaces the old text instead of adding to it.
    f->selectAll();
    // keyClicks() with an empty string sends no key at all and would leave the old text in place,
    // so emptying a field needs a Backspace on the selection.
    if (text.isEmpty())
        QTest::keyClick(f, Qt::Key_Backspace);
    else
        QTest::keyClicks(f, text);
    QCOMPARE(f->text(), text);
}

// Labels by which the tests look up the fields, both as widgets and in the accessibility tree.
// They have to match the texts of the page exactly.
const QString kAccount = QStringLiteral("账号（用户名或邮箱）");
const QString kPassword = QStringLiteral("密码");
const QString kUsername = QStringLiteral("用户名");
const QString kEmail = QStringLiteral("邮箱（可选）");
const QString kServer = QStringLiteral("服务器地址");
} // namespace

// Each test opens its own page in a new harness, while one backend serves them all. Accounts
// therefore outlive the test that made them, which is why every test that needs one takes its name
// from freshName().
class TestLoginPage : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls these four by name: the first two once around the whole run, init() and
    // cleanup() around each test function and each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void registerOpensRoleScreen();
    void wrongPasswordKeepsEverything();
    void signInByKeyboard();
    void emptySubmissionShowsServerReason();
    void typingStartsInFirstField();
    void modeSwitchKeepsTexts();
    void serverAddressOnlyOnEnter_data();
    void serverAddressOnlyOnEnter();
    void closedPageIgnoresResult();
    void enterSubmitsAgainWhileBusy();
    void accessibleJourney();

private:
    LoginPage *openPage();
    void expectRoleScreenFor(const QString &name);

    // The theme, the server and its address last for the whole run; only m_harness is rebuilt for
    // each test.
    std::unique_ptr<Theme> m_theme;
    TestServer m_server;
    QString m_url;
    std::unique_ptr<PageHarness> m_harness;
};

void TestLoginPage::initTestCase()
{
    m_theme = installAppLook();
    QVERIFY(m_theme);
    // If this check fails, Qt Test runs none of the test functions, and the server's log is
    // printed as the reason.
    QVERIFY2(startBackend(m_server), qPrintable(m_server.log()));
    m_url = m_server.baseUrl();
}

void TestLoginPage::cleanupTestCase()
{
    m_server.stop();
}

void TestLoginPage::init()
{
    // A new harness gives each test its own navigator, sign-in service and message, so
    // m_harness->message() starts without the text of an earlier test.
    m_harness = std::make_unique<PageHarness>(m_url);
    // The directory is one instance for the process. These factories let it create real pages, so
    // a successful sign-in ends on a genuine RoleSelectPage that can be examined.
    PageDirectory::instance().roleSelect = [] { return new RoleSelectPage; };
    PageDirectory::instance().login = [] { return new LoginPage; };
}

void TestLoginPage::cleanup()
{
    m_harness.reset();
}

// Needs the harness made by init(). The pointer returned does not keep the page alive: a test that
// closes the page has to hold it in a QPointer.
LoginPage *TestLoginPage::openPage()
{
    auto *page = new LoginPage;
    m_harness->show(page);
    return page;
}

// The role screen replaced the login screen, greets `name` and shows this machine's identifier.
void TestLoginPage::expectRoleScreenFor(const QString &name)
{
    Navigator *navigator = m_harness->navigator();
    // qobject_cast yields null for as long as another kind of page is on top, so this polls until
    // the sign-in has finished. The static_cast below relies on it.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<RoleSelectPage *>(navigator->top()), kWait);
    // A depth of 1 shows that the login page was replaced; had the role screen been pushed on top
    // of it, the depth would be 2.
    QCOMPARE(navigator->depth(), 1);
    auto *role = static_cast<RoleSelectPage *>(navigator->top());
    QVERIFY(m_harness->auth()->isLoggedIn());
    QCOMPARE(m_harness->auth()->username(), name);
    QTRY_VERIFY(showsLabel(role, QStringLiteral("你好，") + name));
    // The expected identifier is asked from the service itself. The page fills in its label in its
    // own time, hence the polling on the next line.
    const QString id = valueOrFail(QCoro::waitFor(m_harness->auth()->getMachineId()));
    QTRY_VERIFY(showsLabel(role, id));
    QVERIFY(showsLabel(role, QStringLiteral("本机唯一识别码")));
    QCOMPARE(role->machineId(), id);
    QVERIFY(m_harness->message() != QStringLiteral("登录成功")); // the success text is not shown
    QVERIFY(m_harness->message() != QStringLiteral("注册成功"));
}

void TestLoginPage::registerOpensRoleScreen()
{
    LoginPage *page = openPage();
    QTest::mouseClick(button(page, QStringLiteral("没有账号？去注册")), Qt::LeftButton);
    QVERIFY(page->isRegisterMode());
    QVERIFY(showsLabel(page, QStringLiteral("注册 TARVO 账号")));
    QVERIFY(showsLabel(page, QStringLiteral("创建账号以使用远程控制")));
    // field() finds the account field although it is hidden: switching the mode hides fields and
    // does not delete them.
    QVERIFY(!field(page, kAccount)->isVisible());

    // Names lose their surrounding blanks; the password is sent exactly as typed.
    const QString name = freshName("reg");
    // Two blanks before and one after the name are typed; expectRoleScreenFor(name) later demands
    // the name without them.
    typeInto(field(page, kUsername), QStringLiteral("  ") + name + QStringLiteral(" "));
    QTest::keyClick(field(page, kUsername), Qt::Key_Tab);
    QVERIFY(field(page, kEmail)->hasFocus());
    QTest::keyClicks(field(page, kEmail), QStringLiteral(" ") + name + QStringLiteral("@example.test "));
    QTest::keyClick(field(page, kEmail), Qt::Key_Return); // Enter moves on, it does not submit
    QVERIFY(field(page, kPassword)->hasFocus());
    QVERIFY(!page->isLoading());
    // Typed directly into the field that Return has just focused, with a blank at both ends that
    // must survive.
    QTest::keyClicks(field(page, kPassword), QStringLiteral(" pass word "));

    auto *submit = button<FilledButton>(page, QStringLiteral("注册并登录"));
    QVERIFY(submit);
    QTest::mouseClick(submit, Qt::LeftButton);
    // Checked without waiting, because the click itself must put the page into its loading state
    // and block the button before any answer can arrive.
    QVERIFY(page->isLoading());
    QVERIFY(!submit->isEnabled());
    QVERIFY(submit->isBusy());

    expectRoleScreenFor(name);
    // The address was typed with a blank on both sides, and the user record must hold it without
    // them.
    QCOMPARE(m_harness->auth()->user()->value("email").toString(), name + QStringLiteral("@example.test"));
    // The blanks of the password were kept: only the exact text signs in.
    AuthService other;
    // A second service object signs in on its own, so what the backend stored is tested apart from
    // the page: "pass word" must fail and " pass word " must succeed.
    other.setServerUrl(m_url);
    QVERIFY(!QCoro::waitFor(other.login(name, QStringLiteral("pass word"))).ok());
    QVERIFY(QCoro::waitFor(other.login(name, QStringLiteral(" pass word "))).ok());
}

void TestLoginPage::wrongPasswordKeepsEverything()
{
    const QString name = freshName("wrong");
    // The account really exists, so the refusal below can only be due to the password.
    QVERIFY(createAccount(m_url, name, QStringLiteral("right-pass-1")));
    LoginPage *page = openPage();
    typeInto(field(page, kAccount), name);
    typeInto(field(page, kPassword), QStringLiteral("wrong-pass-1"));
    QTest::keyClick(field(page, kPassword), Qt::Key_Return);
    QVERIFY(page->isLoading());

    // The wait is for the message alone. The checks after it do not poll, so the page must already
    // be idle again by the time the message can be seen.
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->message(), QStringLiteral("账号或密码错误"), kWait);
    QCOMPARE(m_harness->navigator()->top(), page);
    QVERIFY(!page->isLoading());
    QVERIFY(button(page, QStringLiteral("登录"))->isEnabled());
    QCOMPARE(field(page, kAccount)->text(), name);
    QCOMPARE(field(page, kPassword)->text(), QStringLiteral("wrong-pass-1"));
    QVERIFY(!m_harness->auth()->isLoggedIn());
}

void TestLoginPage::signInByKeyboard()
{
    const QString name = freshName("keys");
    QVERIFY(createAccount(m_url, name, QStringLiteral("pass-word-1")));
    LoginPage *page = openPage();
    QVERIFY(showsLabel(page, QStringLiteral("登录 TARVO")));
    QVERIFY(showsLabel(page, QStringLiteral("登录以继续使用远程控制")));
    typeInto(field(page, kAccount), name);
    QTest::keyClick(field(page, kAccount), Qt::Key_Tab);
    QVERIFY(field(page, kPassword)->hasFocus());
    QTest::keyClicks(field(page, kPassword), QStringLiteral("pass-word-1"));
    // "pass-word-1" has 11 characters, so the field must display 11 bullets (U+2022) and none of
    // the typed text.
    QCOMPARE(field(page, kPassword)->displayText(), QString(11, QChar(0x2022)));
    QCOMPARE(field(page, kPassword)->width(), 400); // the column's full width in a wide window
    // Key_Enter is the key of the number pad. Other tests send Key_Return, so both keys are
    // covered as a way to submit.
    QTest::keyClick(field(page, kPassword), Qt::Key_Enter);
    expectRoleScreenFor(name);
}

void TestLoginPage::emptySubmissionShowsServerReason()
{
    // Both fields stay untouched, so the form goes out empty. The reason must appear as the
    // message while the login page remains on top.
    LoginPage *page = openPage();
    QTest::mouseClick(button(page, QStringLiteral("登录")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_harness->message(), QStringLiteral("请输入用户名或邮箱"), kWait);
    QCOMPARE(m_harness->navigator()->top(), page);
}

// Typing goes into the form's first field as soon as the page opens and after each switch of
// mode, without a click into the field first.
void TestLoginPage::typingStartsInFirstField()
{
    LoginPage *page = openPage();
    // Focus can arrive a little after the page is shown, so it is polled. The keys then go to
    // whatever widget has the focus, not to the field by name, so wrongly placed focus would make
    // the text check fail.
    QTRY_COMPARE(QApplication::focusWidget(), field(page, kAccount));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("acc"));
    QCOMPARE(field(page, kAccount)->text(), QStringLiteral("acc"));

    QTest::mouseClick(button(page, QStringLiteral("没有账号？去注册")), Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), field(page, kUsername));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("new"));
    QCOMPARE(field(page, kUsername)->text(), QStringLiteral("new"));

    auto *back = button(page, QStringLiteral("已有账号？去登录"));
    // Focus is put on the button on purpose: when it is found in the account field afterwards, the
    // mode switch must have moved it there.
    back->setFocus();
    QTest::keyClick(back, Qt::Key_Space);
    QTRY_COMPARE(QApplication::focusWidget(), field(page, kAccount));
    QCOMPARE(field(page, kAccount)->text(), QStringLiteral("acc"));
}

void TestLoginPage::modeSwitchKeepsTexts()
{
    LoginPage *page = openPage();
    typeInto(field(page, kAccount), QStringLiteral("acc"));
    // The password field belongs to both modes: the same "pw" is expected after switching to
    // registration and again after switching back.
    typeInto(field(page, kPassword), QStringLiteral("pw"));
    QTest::mouseClick(button(page, QStringLiteral("没有账号？去注册")), Qt::LeftButton);
    QVERIFY(field(page, kUsername)->isVisible());
    QVERIFY(field(page, kEmail)->isVisible());
    QVERIFY(button(page, QStringLiteral("注册并登录")));
    QCOMPARE(field(page, kPassword)->text(), QStringLiteral("pw"));
    typeInto(field(page, kUsername), QStringLiteral("u"));

    // The mode switch works from the keyboard as well.
    auto *back = button(page, QStringLiteral("已有账号？去登录"));
    back->setFocus();
    QTest::keyClick(back, Qt::Key_Space);
    QTRY_VERIFY(!page->isRegisterMode());
    QVERIFY(field(page, kAccount)->isVisible());
    QVERIFY(!field(page, kUsername)->isVisible());
    QCOMPARE(field(page, kAccount)->text(), QStringLiteral("acc"));
    QCOMPARE(field(page, kPassword)->text(), QStringLiteral("pw"));
    QTest::mouseClick(button(page, QStringLiteral("没有账号？去注册")), Qt::LeftButton);
    // The user name typed before the round trip is still there, although its field was hidden in
    // between.
    QCOMPARE(field(page, kUsername)->text(), QStringLiteral("u"));
}

void TestLoginPage::serverAddressOnlyOnEnter_data()
{
    // Column names must equal the variable names in QFETCH. The rows cover an address typed but
    // not confirmed, one confirmed with Enter, and an empty one confirmed with Enter.
    QTest::addColumn<bool>("pressEnter");
    QTest::addColumn<bool>("empty");
    QTest::newRow("typed only") << false << false;
    QTest::newRow("with Enter") << true << false;
    QTest::newRow("emptied with Enter") << true << true;
}

void TestLoginPage::serverAddressOnlyOnEnter()
{
    QFETCH(bool, pressEnter);
    QFETCH(bool, empty);
    const QString name = freshName("url");
    QVERIFY(createAccount(m_url, name, QStringLiteral("pass-word-1")));
    // A loopback port nobody listens on: a request sent there fails at once.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. The number has to be read before close(), since
    // serverPort() returns 0 once the server no longer listens.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString deadUrl = empty ? QString() : QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    const QString typed = empty ? QString() : QStringLiteral("  ") + deadUrl + QStringLiteral(" ");
    closed.close();

    LoginPage *page = openPage();
    OutlinedField *server = field(page, kServer);
    QVERIFY(!server->isVisible()); // the section starts closed
    QTest::mouseClick(page->findChild<CollapsibleSection *>()->header(), Qt::LeftButton);
    QVERIFY(server->isVisible());
    QCOMPARE(server->text(), m_url);
    typeInto(server, typed);
    if (pressEnter)
        QTest::keyClick(server, Qt::Key_Return);
    // Only Enter hands the address to the service. Without it the service keeps m_url, whatever
    // the field shows.
    QCOMPARE(m_harness->auth()->serverUrl(), pressEnter ? deadUrl : m_url);

    typeInto(field(page, kAccount), name);
    typeInto(field(page, kPassword), QStringLiteral("pass-word-1"));
    QTest::mouseClick(button(page, QStringLiteral("登录")), Qt::LeftButton);
    // The unconfirmed address was ignored, so this sign-in reaches the real backend and succeeds.
    if (!pressEnter) {
        expectRoleScreenFor(name);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_harness->message().startsWith(QStringLiteral("网络错误: ")), kWait);
    QVERIFY(m_harness->message().size() > QStringLiteral("网络错误: ").size()); // Qt's description follows
    QCOMPARE(m_harness->navigator()->top(), page);
    QCOMPARE(field(page, kAccount)->text(), name);
    QCOMPARE(field(page, kPassword)->text(), QStringLiteral("pass-word-1"));
    // The field still shows the text as typed, blanks included, even though the service received
    // it trimmed.
    QCOMPARE(server->text(), typed);
}

void TestLoginPage::closedPageIgnoresResult()
{
    const QString name = freshName("closed");
    QVERIFY(createAccount(m_url, name, QStringLiteral("pass-word-1")));
    // The proxy stands between the client and the backend and keeps each answer back until
    // release(), so the test decides what happens first.
    HoldingProxy proxy(m_server.port());
    m_harness->auth()->setServerUrl(proxy.url());
    // A QPointer turns null when the page is destroyed, which is how the test can tell a deleted
    // page from a hidden one.
    QPointer<LoginPage> page = openPage();
    typeInto(field(page, kAccount), name);
    typeInto(field(page, kPassword), QStringLiteral("pass-word-1"));
    QTest::keyClick(field(page, kPassword), Qt::Key_Return);
    // The request must be under way before the page is replaced, otherwise there would be no late
    // answer to test.
    QTRY_COMPARE(proxy.count(), 1);

    m_harness->navigator()->replaceTop(recordedPage("otherPage"));
    QTRY_VERIFY(!page); // gone for good before its answer comes
    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(0), kWait);
    proxy.release(0);
    QTRY_VERIFY(proxy.delivered(0));
    QTRY_VERIFY(m_harness->auth()->isLoggedIn()); // the service took the answer...
    QCOMPARE(m_harness->navigator()->top()->objectName(), QStringLiteral("otherPage")); // ...the page did not
    QCOMPARE(m_harness->navigator()->depth(), 1);
    // An empty message shows that the late success was not announced on the page that followed.
    QCOMPARE(m_harness->message(), QString());
}

// Only the button is blocked while a request runs; Enter in the password field always submits.
void TestLoginPage::enterSubmitsAgainWhileBusy()
{
    const QString name = freshName("again");
    QVERIFY(createAccount(m_url, name, QStringLiteral("pass-word-1")));
    HoldingProxy proxy(m_server.port());
    // Both sign-ins reach the backend together, so that the second finds the first still
    // running there however long the client took between them.
    proxy.holdRequests();
    // The service is pointed at the proxy only after createAccount(), which talks to the backend
    // directly, so request 0 is the first sign-in and request 1 the second.
    m_harness->auth()->setServerUrl(proxy.url());
    LoginPage *page = openPage();
    typeInto(field(page, kAccount), name);
    typeInto(field(page, kPassword), QStringLiteral("pass-word-1"));
    QTest::keyClick(field(page, kPassword), Qt::Key_Return);
    // Waiting for the first request fixes the numbering before the second Enter is pressed.
    QTRY_COMPARE(proxy.count(), 1);
    auto *submit = button<FilledButton>(page, QStringLiteral("登录"));
    QVERIFY(!submit->isEnabled());
    QTest::mouseClick(submit, Qt::LeftButton); // disabled: nothing is sent
    QTest::keyClick(field(page, kPassword), Qt::Key_Return);
    QTRY_COMPARE(proxy.count(), 2);
    QVERIFY(page->isLoading());
    proxy.forward(0);
    proxy.forward(1);

    // The backend refuses a second sign-in of the account while the first runs; that answer
    // is shown, and the first one, when it comes, still signs in.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(1), kWait);
    proxy.release(1);
    QTRY_COMPARE(m_harness->message(), QStringLiteral("登录请求过于频繁，请稍后再试"));
    QCOMPARE(m_harness->navigator()->top(), page);
    QTRY_VERIFY_WITH_TIMEOUT(proxy.answered(0), kWait);
    proxy.release(0);
    expectRoleScreenFor(name);
    // Two presses of Enter made two requests. A third would mean that the click on the disabled
    // button had been sent as well.
    QCOMPARE(proxy.count(), 2);
}

void TestLoginPage::accessibleJourney()
{
    const QString name = freshName("a11y");
    QVERIFY(createAccount(m_url, name, QStringLiteral("pass-word-1")));
    LoginPage *page = openPage();
    QWidget *window = m_harness->window();

    // Titles are readable labels.
    QAccessibleInterface *title = findNamed(window, QStringLiteral("登录 TARVO"));
    QVERIFY(title);
    QCOMPARE(title->role(), QAccessible::StaticText);
    QVERIFY(findControl(window, QStringLiteral("TARVO"), QAccessible::StaticText));

    // Every control by its label with its role.
    QAccessibleInterface *account = findControl(window, kAccount, QAccessible::EditableText);
    QAccessibleInterface *password = findControl(window, kPassword, QAccessible::EditableText);
    QVERIFY(account && password);
    QVERIFY(password->state().passwordEdit);
    QVERIFY(!account->state().passwordEdit);
    QAccessibleInterface *toggle = findControl(window, QStringLiteral("服务器设置"), QAccessible::Button);
    QVERIFY(toggle);
    QVERIFY(!findControl(window, kServer, QAccessible::EditableText)); // hidden while closed
    // Opening the section through its accessible button is what makes the server field appear in
    // the tree on the next line; the lookup just before had to find nothing.
    QVERIFY(pressAccessible(toggle));
    QAccessibleInterface *server = findControl(window, kServer, QAccessible::EditableText);
    QVERIFY(server);
    QCOMPARE(server->text(QAccessible::Value), m_url);

    QAccessibleInterface *modeSwitch = findControl(window, QStringLiteral("没有账号？去注册"), QAccessible::Button);
    QVERIFY(pressAccessible(modeSwitch));
    QVERIFY(page->isRegisterMode());
    QVERIFY(findControl(window, kUsername, QAccessible::EditableText));
    QVERIFY(findControl(window, kEmail, QAccessible::EditableText));
    QVERIFY(pressAccessible(findControl(window, QStringLiteral("已有账号？去登录"), QAccessible::Button)));
    QTRY_VERIFY(!page->isRegisterMode());

    // Texts set through accessibility reach the page, and pressing submits them.
    account->setText(QAccessible::Value, name);
    password->setText(QAccessible::Value, QStringLiteral("pass-word-1"));
    QCOMPARE(field(page, kAccount)->text(), name);
    QAccessibleInterface *submit = findControl(window, QStringLiteral("登录"), QAccessible::Button);
    QVERIFY(submit);
    QVERIFY(pressAccessible(submit));
    // Read straight after the press, before the answer can be handled and the page replaced.
    QVERIFY(submit->state().disabled); // busy until the answer comes
    expectRoleScreenFor(name);
}

// Generates main() with the application object and runs the private slots. The .moc file has to be
// included because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestLoginPage)
#include "test_login_page.moc"
