#pragma once

#include "LaunchOptions.h"
#include "RouteTable.h"

#include <QRgb>
#include <QWidget>

#include <memory>

class MessageBar;
class Navigator;
class ServiceScope;
class SystemColorScheme;
class Theme;

// The root of the application: title, light and dark themes from one seed following the desktop's
// preference, the named routes, the page stack with the root gate as its first page, and the
// app-wide message bar. It owns the service scope, which ends after every page is gone.
class TarvoApp : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb kSeed = 0xFF22D3EE;

    explicit TarvoApp(std::unique_ptr<ServiceScope> scope, QWidget *parent = nullptr);
    ~TarvoApp() override;

    static QString title();

    // Opens the page the command line asks for above the root gate; false for an unknown route.
    bool open(const LaunchOptions &options);

    Theme *theme() const { return m_theme; }
    Navigator *navigator() const { return m_navigator; }
    MessageBar *messageBar() const { return m_messageBar; }
    const RouteTable &routes() const { return m_routes; }

private:
    // Fills the application's page directory with the real screens.
    void registerPages();
    void registerRoutes();
    void connectToDevice(const QString &hostDeviceId, const QString &password);

    std::unique_ptr<ServiceScope> m_scope;
    Theme *m_theme;
    SystemColorScheme *m_systemScheme;
    RouteTable m_routes;
    Navigator *m_navigator;
    MessageBar *m_messageBar;
};
