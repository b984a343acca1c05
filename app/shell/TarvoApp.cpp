/*
 * Builds the main window and decides what it shows. The constructor sets up the theme, puts the
 * navigator in the layout, fills the page directory, derives the named routes from it and pushes
 * the root gate. After that, open() turns launch options into one more page on top, directly, by
 * route name, or after an asynchronous device lookup. Pages reach their services through the scope
 * held here, so the order of destruction matters as much as the order of construction.
 */
#include "TarvoApp.h"

#include "AppSettings.h"
#include "AuthService.h"
#include "ConnectPage.h"
#include "DeviceLaunch.h"
#include "HomePage.h"
#include "HostAddress.h"
#include "HostPage.h"
#include "LoginPage.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "PageDirectory.h"
#include "RemoteDesktopPage.h"
#include "RoleSelectPage.h"
#include "RootPage.h"
#include "ServiceScope.h"
#include "SettingsPage.h"
#include "SystemColorScheme.h"
#include "Theme.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcApp, "tarvo.app.launch")

TarvoApp::TarvoApp(std::unique_ptr<ServiceScope> scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(std::move(scope))
    , m_theme(new Theme(kSeed, this))
    , m_systemScheme(new SystemColorScheme(this))
    , m_navigator(new Navigator(this))
    , m_messageBar(nullptr)
{
    setObjectName(QStringLiteral("tarvoApp"));
    setWindowTitle(title());
    setAutoFillBackground(true);

    m_theme->setTransitionDuration(Theme::kDefaultTransitionMs);
    m_theme->setBrightness(m_systemScheme->brightness());
    m_theme->install(this);
    // Connected before start(), so a change signalled from that call onwards reaches the theme.
    connect(m_systemScheme, &SystemColorScheme::brightnessChanged, m_theme, &Theme::setBrightness);
    m_systemScheme->start();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    // Stays out of the layout, which would otherwise give it a strip of its own beside the pages.
    // Being created after the navigator, it is stacked above it as a later sibling.
    m_messageBar = new MessageBar(this);

    // The pages must be registered first: registerRoutes hands over the login, role and settings
    // factories as they are at that moment.
    registerPages();
    registerRoutes();
    // The navigator gets the address of the member table, which stays valid because the destructor
    // deletes the navigator before members are destroyed.
    m_navigator->setRoutes(&m_routes);
    m_navigator->push(new RootPage([this] { return m_routes.build(QStringLiteral("/login")); },
                                   [this] { return m_routes.build(QStringLiteral("/role")); }));
}

// Left to Qt, the child widgets would be deleted in the QWidget destructor, which runs after the
// members of this class, the scope included, are already destroyed. Hence the explicit deletes.
TarvoApp::~TarvoApp()
{
    // Pages may use services until they are deleted, so they go first; the scope ends last.
    delete m_navigator;
    delete m_messageBar;
    m_scope.reset();
}

QString TarvoApp::title()
{
    return QStringLiteral("TARVO Remote");
}

bool TarvoApp::open(const LaunchOptions &options)
{
    switch (options.start) {
    case LaunchOptions::Start::Gate:
        // Nothing to push: the constructor has already put the gate on the stack.
        return true;
    case LaunchOptions::Start::Connect:
        m_navigator->push(PageDirectory::instance().remoteDesktop({options.host, options.port, {}, options.password}));
        return true;
    case LaunchOptions::Start::ConnectDevice:
        // The lookup finishes later, so true here means that it was started, not that the device
        // was found.
        connectToDevice(options.device, options.password);
        return true;
    case LaunchOptions::Start::Share:
        m_navigator->push(PageDirectory::instance().host({}, options.port, options.password));
        return true;
    case LaunchOptions::Start::Route:
        return m_navigator->pushNamed(options.route) != nullptr;
    }
    return false;
}

// The device's list entry comes from the backend first; until it answers, the gate stays up.
void TarvoApp::connectToDevice(const QString &hostDeviceId, const QString &password)
{
    // Passing this as the context ties the callback to the window: if the window is gone when the
    // answer comes, the callback does not run.
    QCoro::connect(deviceLaunch::resolve(service<AuthService>(), hostDeviceId, AppSettings().p2pEnabled()), this,
                   [this, password](const ServiceResult<RemoteTarget> &resolved) {
                       if (!resolved) {
                           qCWarning(lcApp).noquote() << "--connect-device:" << resolved.message();
                           MessageBar::post(resolved.message());
                           return;
                       }
                       RemoteTarget target = resolved.value();
                       // The lookup is not given the password, so it is added to the target before
                       // the page is built.
                       target.password = password;
                       m_navigator->push(PageDirectory::instance().remoteDesktop(target));
                   });
}

void TarvoApp::registerPages()
{
    PageDirectory &pages = PageDirectory::instance();
    pages.login = [] { return new LoginPage; };
    pages.roleSelect = [] { return new RoleSelectPage; };
    pages.settings = [] { return new SettingsPage; };
    pages.home = [](const QString &deviceId) { return new HomePage(deviceId); };
    pages.connect = [](const QString &deviceId, const QByteArray &knownFingerprint) {
        return new ConnectPage(deviceId, knownFingerprint);
    };
    pages.host = [](const QString &deviceId, int port, const QString &password) {
        return new HostPage(deviceId, port, password);
    };
    pages.remoteDesktop = [](const RemoteTarget &target) { return new RemoteDesktopPage(target); };
}

void TarvoApp::registerRoutes()
{
    const PageDirectory &pages = PageDirectory::instance();
    m_routes.add(QStringLiteral("/login"), pages.login);
    m_routes.add(QStringLiteral("/role"), pages.roleSelect);
    m_routes.add(QStringLiteral("/settings"), pages.settings);
    // This lambda and those below read the directory when the route is built, and supply empty or
    // default arguments because a route name carries none.
    m_routes.add(QStringLiteral("/home"), [&pages] { return pages.home({}); });
    m_routes.add(QStringLiteral("/connect"), [&pages] { return pages.connect({}, {}); });
    m_routes.add(QStringLiteral("/host"), [&pages] { return pages.host({}, HostAddress::kDefaultPort, {}); });
    m_routes.add(QStringLiteral("/desktop"), [&pages] {
        return pages.remoteDesktop({QStringLiteral("127.0.0.1"), HostAddress::kDefaultPort});
    });
}
