/*
 * Checks the page that restores a saved session at startup, shows the login or the role screen to
 * match, and follows the login state from then on. Each slot runs with its own temporary home and
 * service scope. Where a session matters, writeSession() must run before makeGate(), because
 * building the gate starts the restore; the slot then waits for isReady() before it looks at the
 * content. Counters show how often a screen was built, and one slot puts the gate into the whole
 * application with its real screens.
 */
#include "AppServices.h"
#include "AuthService.h"
#include "LoginPage.h"
#include "Navigator.h"
#include "ProgressRing.h"
#include "RelayService.h"
#include "RoleSelectPage.h"
#include "RootPage.h"
#include "SettingsPage.h"
#include "ServiceScope.h"
#include "TarvoApp.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QWidget *namedPage(const char *name, int *built)
{
    ++*built;
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

class TestRootGate : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void choiceBySessionFile_data();
    void choiceBySessionFile();
    void followsLoginState();
    void restoreAfterGateIsGone();
    void appStartsOnTheGate();
    void rendezvousServiceComesFirst();

private:
    void writeSession(const QByteArray &content);
    std::unique_ptr<QTemporaryDir> m_home;
    // Declared after m_home, so the services are destroyed before the folder they use.
    std::unique_ptr<ServiceScope> m_scope;
    int m_loginBuilt = 0;
    int m_roleBuilt = 0;
    RootPage *makeGate();
};

void TestRootGate::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    // Both variables must be set before any service is created, so that the session is looked up
    // in the temporary folder and not in the user's own.
    qputenv("APPDATA", m_home->path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", m_home->path().toUtf8());
    m_scope = std::make_unique<ServiceScope>();
    registerAppServices(*m_scope);
    m_loginBuilt = m_roleBuilt = 0;
}

// Services go first, while their folder still exists. After appStartsOnTheGate() m_scope is
// already empty and the first reset does nothing.
void TestRootGate::cleanup()
{
    m_scope.reset();
    m_home.reset();
}

void TestRootGate::writeSession(const QByteArray &content)
{
    QDir().mkpath(m_home->filePath("tarvo"));
    QFile file(m_home->filePath("tarvo/session.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The caller owns the gate. The factories capture this and run only when a screen is wanted, which
// is what lets the counters prove that none was built.
RootPage *TestRootGate::makeGate()
{
    return new RootPage([this] { return namedPage("loginPage", &m_loginBuilt); },
                        [this] { return namedPage("roleSelectPage", &m_roleBuilt); });
}

void TestRootGate::choiceBySessionFile_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no session file
    QTest::addColumn<QString>("shown");
    QTest::newRow("no file") << QByteArray() << "loginPage";
    QTest::newRow("token abc") << QByteArray(
        R"({"token":"abc","user":{"username":"u"},"server_url":"https://a.example"})")
                               << "roleSelectPage";
    // A file that parses but has no usable token counts as signed out, just like a broken one.
    QTest::newRow("token empty") << QByteArray(R"({"token":"","user":null,"server_url":"x"})") << "loginPage";
    QTest::newRow("token null") << QByteArray(R"({"token":null,"user":null})") << "loginPage";
    QTest::newRow("not JSON") << QByteArray("{token: abc") << "loginPage";
    QTest::newRow("not an object") << QByteArray("[\"abc\"]") << "loginPage";
}

void TestRootGate::choiceBySessionFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    if (!file.isEmpty())
        writeSession(file);
    std::unique_ptr<RootPage> gate(makeGate());
    QTRY_VERIFY_WITH_TIMEOUT(gate->isReady(), 20000);
    QVERIFY(gate->content());
    QCOMPARE(gate->content()->objectName(), shown);
    // Rules out a login screen that is built first and then replaced by the role screen.
    QCOMPARE(m_loginBuilt + m_roleBuilt, 1);
    // The gate is never shown, so isVisible() would be false in either case; isVisibleTo() asks
    // about the ring's own hidden state.
    QVERIFY(!gate->findChild<ProgressRing *>()->isVisibleTo(gate.get()));
}

void TestRootGate::followsLoginState()
{
    writeSession(R"({"token":"abc","user":null,"server_url":"https://a.example"})");
    std::unique_ptr<RootPage> gate(makeGate());
    QTRY_VERIFY_WITH_TIMEOUT(gate->isReady(), 20000);
    QCOMPARE(gate->content()->objectName(), QString("roleSelectPage"));
    QPointer<QWidget> role = gate->content();

    QCoro::waitFor(service<AuthService>()->logout());
    QCOMPARE(gate->content()->objectName(), QString("loginPage"));
    // deleteLater() takes effect only when DeferredDelete events are delivered, and no event loop
    // runs here to do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(role.isNull());

    // Another notification with the same answer keeps the screen (and what was typed into it).
    QPointer<QWidget> login = gate->content();
    QCoro::waitFor(service<AuthService>()->logout());
    QCOMPARE(gate->content(), login.data());
    QCOMPARE(m_loginBuilt, 1);
}

void TestRootGate::restoreAfterGateIsGone()
{
    // A Base64 token long enough to be a sealed one is first opened with the key from the
    // keyring. That read is answered on a later turn of the event loop, so the restore is held
    // until the test lets the loop run: the gate is gone by then.
    writeSession(
        R"({"token":"eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4","user":null,"server_url":"https://a.example"})");
    AuthService *auth = service<AuthService>();
    // Watches the service before the gate starts the restore, so the signal cannot be missed.
    QSignalSpy restored(auth, &AuthService::changed);
    std::unique_ptr<RootPage> gate(makeGate());
    QVERIFY(!gate->isReady());
    gate.reset();
    QVERIFY(restored.wait(20000));
    QVERIFY(auth->isLoggedIn());
    QCOMPARE(m_loginBuilt + m_roleBuilt, 0);

    // The next gate restores again and shows its screen.
    std::unique_ptr<RootPage> later(makeGate());
    QTRY_VERIFY_WITH_TIMEOUT(later->isReady(), 20000);
    QCOMPARE(later->content()->objectName(), QString("roleSelectPage"));
    // The first gate added nothing to the counters, so this 1 is the second gate's role screen.
    QCOMPARE(m_loginBuilt + m_roleBuilt, 1);
}

// No session was saved, so the gate has to settle on the login page. The app takes over the scope,
// and with it the services.
void TestRootGate::appStartsOnTheGate()
{
    // The real application root: theme, routes and the gate with the real screens.
    TarvoApp app(std::move(m_scope));
    app.resize(1280, 720);
    app.show();
    QCOMPARE(TarvoApp::title(), QStringLiteral("TARVO Remote"));
    QVERIFY(app.routes().contains("/login"));
    QVERIFY(app.routes().contains("/role"));
    auto *gate = qobject_cast<RootPage *>(app.navigator()->top());
    QVERIFY(gate);
    QTRY_VERIFY_WITH_TIMEOUT(gate->isReady(), 20000);
    QVERIFY(qobject_cast<LoginPage *>(gate->content()));
    QVERIFY(gate->content()->isVisible());

    // A route opened by name builds a fresh page each time.
    QWidget *a = app.navigator()->pushNamed("/role");
    QWidget *b = app.navigator()->pushNamed("/role");
    QVERIFY(a && b && a != b);
    QVERIFY(qobject_cast<RoleSelectPage *>(b));
    QVERIFY(qobject_cast<SettingsPage *>(app.navigator()->pushNamed("/settings")));
}

void TestRootGate::rendezvousServiceComesFirst()
{
    const auto order = m_scope->registrations();
    QCOMPARE(order.size(), std::size_t(2));
    QCOMPARE(order[0], std::type_index(typeid(RelayService)));
    QCOMPARE(order[1], std::type_index(typeid(AuthService)));
    // Registering creates nothing; the first service() call below makes the one instance, which
    // the later call returns again.
    QVERIFY(!m_scope->isCreated<RelayService>());

    RelayService *relay = service<RelayService>();
    QVERIFY(relay);
    QCOMPARE(relay->serverHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(relay->serverPort(), 21115);
    QCOMPARE(relay->relayPort(), 21116);
    QVERIFY(!relay->isRegistered());
    QCOMPARE(service<RelayService>(), relay);
}

QTEST_MAIN(TestRootGate)
#include "test_root_gate.moc"
