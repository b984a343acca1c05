#pragma once

#include "AuthService.h"
#include "Fonts.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "OutlinedField.h"
#include "PageDirectory.h"
#include "ServiceScope.h"
#include "ServicesTestSupport.h"
#include "TestServer.h"
#include "Theme.h"
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPointer>
#include <QStringList>

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

// The application's look for a test program: the icon font and the default theme, installed
// app-wide; null when the icon font cannot be loaded.
inline std::unique_ptr<Theme> installAppLook()
{
    if (!Fonts::registerIconFont())
        return nullptr;
    auto theme = std::make_unique<Theme>(0xFF22D3EE);
    theme->install(nullptr);
    return theme;
}

// The outlined field of `page` with this label; the test stops when there is none.
inline OutlinedField *field(QWidget *page, const QString &label)
{
    for (OutlinedField *f : page->findChildren<OutlinedField *>())
        if (f->label() == label)
            return f;
    qFatal("no field %s", qPrintable(label));
}

// Whether `page` shows a label with exactly this text.
inline bool showsLabel(QWidget *page, const QString &text)
{
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text() == text && l->isVisible())
            return true;
    return false;
}

// A stand-in for a screen that is not under test: it only says which screen it is and with what.
inline QWidget *recordedPage(const char *name, const QString &deviceId = QString(), int port = 0)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    page->setProperty("deviceId", deviceId);
    page->setProperty("port", port);
    return page;
}

// Every screen a page may open, as a recorded stand-in; tests put back the real ones they need.
inline void fillWithRecordedPages(PageDirectory &pages)
{
    pages.login = [] { return recordedPage("loginPage"); };
    pages.roleSelect = [] { return recordedPage("roleSelectPage"); };
    pages.settings = [] { return recordedPage("settingsPage"); };
    pages.home = [](const QString &id) { return recordedPage("homePage", id); };
    pages.connect = [](const QString &id, const QByteArray &) { return recordedPage("connectPage", id); };
    pages.host = [](const QString &id, int port, const QString &) { return recordedPage("hostPage", id, port); };
    pages.remoteDesktop = [](const RemoteTarget &target) {
        return recordedPage("remoteDesktopPage", target.deviceId, target.port);
    };
}

// What the application gives every page: the app-wide services, a window holding the page stack
// and the message bar, and the theme. The data directory is a fresh scratch folder.
class PageHarness
{
public:
    explicit PageHarness(const QString &serverUrl)
        : m_scope(std::make_unique<ServiceScope>())
    {
        m_scope->add<AuthService>([serverUrl] {
            auto *auth = new AuthService;
            auth->setServerUrl(serverUrl);
            return auth;
        });
        registerMoreServices(*m_scope);
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 800);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_navigator = new Navigator;
        layout->addWidget(m_navigator);
        m_bar = new MessageBar(m_window.get());
        fillWithRecordedPages(PageDirectory::instance());
    }

    ~PageHarness()
    {
        m_window.reset();
        m_scope.reset();
    }

    // Other services the tests of a screen need; empty by default.
    static inline std::function<void(ServiceScope &)> registerMoreServices = [](ServiceScope &) {};

    AuthService *auth() const { return m_scope->get<AuthService>(); }
    Navigator *navigator() const { return m_navigator; }
    MessageBar *messageBar() const { return m_bar; }
    QWidget *window() const { return m_window.get(); }
    const ScratchHome &home() const { return m_home; }

    // Shows the window with `page` as the only page and waits until it can take keyboard focus.
    void show(QWidget *page)
    {
        m_navigator->push(page);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // The text on the message bar while it is shown, "" otherwise.
    QString message() const { return m_bar->isVisible() ? m_bar->text() : QString(); }

private:
    ScratchHome m_home;
    std::unique_ptr<ServiceScope> m_scope;
    std::unique_ptr<QWidget> m_window;
    Navigator *m_navigator = nullptr;
    MessageBar *m_bar = nullptr;
};

// One real backend for a whole test program, lenient with wrong passwords so that the failure
// cases never lock an account.
inline bool startBackend(TestServer &server, const QStringList &more = {})
{
    leaveDesktopSession();
    return server.start(QStringList{QStringLiteral("--account-failures"), QStringLiteral("1000"),
                                    QStringLiteral("--address-failures"), QStringLiteral("1000")}
                        + more);
}

// A user name no earlier case of this run has taken.
inline QString freshName(const char *prefix)
{
    static int serial = 0;
    return QStringLiteral("%1%2x%3")
        .arg(QLatin1String(prefix))
        .arg(QRandomGenerator::global()->bounded(100000))
        .arg(++serial);
}

// Creates an account directly through a throw-away client; true when the backend accepted it.
inline bool createAccount(const QString &serverUrl, const QString &name, const QString &password)
{
    // Its session file goes to a folder of its own; the page under test keeps its data directory.
    const QByteArray dataRoot = qgetenv("APPDATA");
    bool ok = false;
    {
        ScratchHome home;
        AuthService auth;
        auth.setServerUrl(serverUrl);
        ok = QCoro::waitFor(auth.registerUser(name, QString(), password)).ok();
    }
    qputenv("APPDATA", dataRoot);
    return ok;
}
