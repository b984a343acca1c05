#include "TarvoApp.h"

#include "MessageBar.h"
#include "Navigator.h"
#include "PlaceholderPage.h"
#include "RootPage.h"
#include "ServiceScope.h"
#include "SystemColorScheme.h"
#include "Theme.h"

#include <QVBoxLayout>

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
    connect(m_systemScheme, &SystemColorScheme::brightnessChanged, m_theme, &Theme::setBrightness);
    m_systemScheme->start();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_messageBar = new MessageBar(this);

    registerRoutes();
    m_navigator->setRoutes(&m_routes);
    m_navigator->push(new RootPage([this] { return m_routes.build(QStringLiteral("/login")); },
                                   [this] { return m_routes.build(QStringLiteral("/role")); }));
}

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

void TarvoApp::registerRoutes()
{
    m_routes.add(QStringLiteral("/login"), [] { return PlaceholderPage::login(); });
    m_routes.add(QStringLiteral("/role"), [] { return PlaceholderPage::roleSelect(); });
}
