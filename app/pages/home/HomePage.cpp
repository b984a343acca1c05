#include "HomePage.h"

#include "AccountTab.h"
#include "AppBar.h"
#include "AppSettings.h"
#include "AuthService.h"
#include "BrandMark.h"
#include "DeviceCard.h"
#include "DevicePreviews.h"
#include "Fonts.h"
#include "Icon.h"
#include "IconButton.h"
#include "MessageBar.h"
#include "NavigationBar.h"
#include "Navigator.h"
#include "PageDirectory.h"
#include "ProgressRing.h"
#include "RefreshList.h"
#include "ServiceScope.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QStackedWidget>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcHome, "tarvo.pages.home")

HomePage::HomePage(const QString &deviceId, QWidget *parent)
    : QWidget(parent)
    , m_deviceId(deviceId)
    , m_auth(service<AuthService>())
    , m_refreshTimer(this)
    , m_heartbeatTimer(this)
    , m_previews(new DevicePreviews(m_auth, this))
    , m_tabs(new QStackedWidget(this))
    , m_navigation(new NavigationBar(this))
    , m_devicesBody(new QStackedWidget)
    , m_ring(new ProgressRing)
    , m_list(new RefreshList)
    , m_account(new AccountTab(m_auth))
{
    setObjectName(QStringLiteral("homePage"));
    m_refreshTimer.setObjectName(QStringLiteral("refreshTimer"));
    m_heartbeatTimer.setObjectName(QStringLiteral("heartbeatTimer"));

    const PageDirectory &pages = PageDirectory::instance();
    QWidget *connectTab = pages.connect ? pages.connect(m_deviceId, {}) : new QWidget;
    m_tabs->addWidget(buildDevicesTab());
    m_tabs->addWidget(connectTab);
    m_tabs->addWidget(m_account);

    m_navigation->addDestination(QStringLiteral("devices"), QStringLiteral("设备"));
    m_navigation->addDestination(QStringLiteral("dialpad"), QStringLiteral("连接"));
    m_navigation->addDestination(QStringLiteral("settings"), QStringLiteral("我的"));
    connect(m_navigation, &NavigationBar::currentChanged, m_tabs, &QStackedWidget::setCurrentIndex);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_navigation);

    connect(m_account, &AccountTab::settingsRequested, this, &HomePage::openSettings);
    connect(m_account, &AccountTab::logoutRequested, this, &HomePage::logout);
    if (m_auth)
        connect(m_auth, &AuthService::changed, m_account, &AccountTab::refresh);

    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { loadDevices(Trigger::Timer); });
    m_refreshTimer.start();
    m_heartbeatTimer.setInterval(kHeartbeatMs);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &HomePage::sendHeartbeat);
    connect(m_previews, &DevicePreviews::previewChanged, this, &HomePage::showPreview);
}

// The previews are looked for only while the device list is on screen: not behind another
// page, another tab or a minimised window.
bool HomePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_devicesTab && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        m_previews->setActive(m_started && m_devicesTab->isVisible());
    return QWidget::eventFilter(watched, event);
}

DeviceCard *HomePage::cardOf(const QString &deviceId) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        auto *card = qobject_cast<DeviceCard *>(m_list->item(i));
        if (card && card->record().value(QStringLiteral("device_id")).toVariant().toString() == deviceId)
            return card;
    }
    return nullptr;
}

void HomePage::showPreview(const QString &deviceId)
{
    if (DeviceCard *card = cardOf(deviceId)) {
        const DevicePreviews::Preview preview = m_previews->preview(deviceId);
        card->setPreview(preview.image, preview.takenAt);
    }
}

int HomePage::selectedIndex() const
{
    return m_navigation->currentIndex();
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    offerBackOnEveryTab();
    // Once the first frame is on screen: the first load, then the heartbeat.
    QTimer::singleShot(0, this, [this] {
        loadDevices(Trigger::User);
        startHeartbeat();
        m_previews->setActive(m_devicesTab->isVisible());
    });
}

void HomePage::offerBackOnEveryTab()
{
    // Opened above another page (the "/home" route): each tab has its own title bar, and the way
    // back must be there whichever tab is shown, not only on the bar the navigator found first.
    Navigator *navigator = Navigator::of(this);
    if (!navigator || navigator->depth() < 2)
        return;
    for (AppBar *bar : findChildren<AppBar *>()) {
        bar->setBackVisible(true);
        connect(bar, &AppBar::backRequested, this, [this] {
            Navigator *current = Navigator::of(this);
            if (current && current->top() == this)
                current->pop();
        });
    }
}

QWidget *HomePage::buildDevicesTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("devicesTab"));
    m_devicesTab = tab;
    tab->installEventFilter(this);
    auto *bar = new AppBar(QString(), tab);
    bar->setTitleWidget(new BrandMark(26, 18, QStringLiteral("TARVO Remote")));
    IconButton *refresh = bar->addIconAction(QStringLiteral("refresh"), QStringLiteral("刷新设备列表"));
    refresh->setObjectName(QStringLiteral("refreshAction"));
    refresh->setAccessibleName(QStringLiteral("刷新设备列表"));
    connect(refresh, &IconButton::clicked, this, [this] { loadDevices(Trigger::User); });

    auto *loading = new QWidget;
    auto *centre = new QGridLayout(loading);
    centre->addWidget(m_ring, 0, 0, Qt::AlignCenter);
    m_devicesBody->addWidget(loading);
    m_devicesBody->addWidget(buildEmptyState());
    m_list->setObjectName(QStringLiteral("deviceList"));
    m_devicesBody->addWidget(m_list);
    connect(m_list, &RefreshList::refreshRequested, this,
            [this] { loadDevices(Trigger::User, [this] { m_list->finishRefresh(); }); });

    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_devicesBody, 1);
    return tab;
}

QWidget *HomePage::buildEmptyState()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *icon = new Icon(QStringLiteral("devices_other"), 64);
    icon->setColor(QColor(0x9E, 0x9E, 0x9E));
    auto *title = new QLabel(QStringLiteral("暂无设备"));
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(Fonts::textFont(16, QFont::Medium));
    auto *hint = new QLabel(QStringLiteral("在被控端登录并绑定本机后，设备会出现在这里"));
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(Fonts::textFont(14));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);

    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(hint);
    column->addStretch(1);
    return empty;
}

void HomePage::loadDevices(Trigger trigger, std::function<void()> done)
{
    if (!m_auth) {
        showDevices({});
        if (done)
            done();
        return;
    }
    // Bound to this page: an answer that arrives after the page is gone changes nothing. Loads may
    // overlap; each answer replaces the list with its own result.
    QCoro::connect(m_auth->listDevices(), this,
                   [this, trigger, done = std::move(done)](const ServiceResult<QList<QJsonObject>> &result) {
                       if (result || m_state == DevicesState::Loading)
                           showDevices(result.valueOr({}));
                       if (!result)
                           reportFailure(trigger, result.message());
                       m_lastLoadFailed = !result;
                       if (done)
                           done();
                       emit devicesChanged();
                   });
}

void HomePage::reportFailure(Trigger trigger, const QString &message)
{
    // A failed reload keeps the devices already on screen: an empty list would claim the account
    // has none. The user hears of every failure of a load they started, and of the first failure
    // of the periodic reload, not of each repetition while the network stays down.
    qCDebug(lcHome) << "device list request failed";
    if (trigger == Trigger::User || !m_lastLoadFailed)
        MessageBar::post(message);
}

void HomePage::showDevices(const QList<QJsonObject> &devices)
{
    // A card with the keyboard focus keeps it across the reload, by position.
    int focused = -1;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->hasFocus())
            focused = i;
    }
    m_devices = devices;
    m_list->clear();
    QStringList online;
    for (const QJsonObject &record : devices) {
        auto *card = new DeviceCard(record);
        connect(card, &DeviceCard::clicked, this, [this, record] { onDeviceTap(record); });
        m_list->addItem(card);
        const QString id = record.value(QStringLiteral("device_id")).toVariant().toString();
        if (DeviceCard::isOnline(record) && !id.isEmpty())
            online << id;
    }
    m_previews->setDevices(online);
    for (const QString &id : std::as_const(online))
        showPreview(id);
    if (focused >= 0 && m_list->count() > 0)
        m_list->item(std::min(focused, m_list->count() - 1))->setFocus();
    m_state = devices.isEmpty() ? DevicesState::Empty : DevicesState::Listed;
    m_devicesBody->setCurrentIndex(int(m_state));
}

void HomePage::startHeartbeat()
{
    if (m_deviceId.isEmpty())
        return;
    m_heartbeatTimer.start();
    if (!m_auth)
        return;
    // The first load went out before this machine's first heartbeat, so it lists this machine as
    // offline; once the heartbeat is through, the list is asked for again to show it online.
    QCoro::connect(m_auth->sendHeartbeat(m_deviceId), this, [this](const ServiceResult<bool> &heartbeat) {
        if (heartbeat)
            loadDevices(Trigger::Timer);
    });
}

void HomePage::sendHeartbeat()
{
    if (m_auth)
        m_auth->sendHeartbeat(m_deviceId); // the result is not needed
}

void HomePage::onDeviceTap(const QJsonObject &record)
{
    const PageDirectory &pages = PageDirectory::instance();
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    // An online device whose identity the account knows is reached at once, however it can be;
    // any other opens the connect screen, which still holds the host to that identity.
    if (std::optional<RemoteTarget> target = DeviceCard::reachableTarget(record); target && pages.remoteDesktop) {
        target->deviceId = m_deviceId;
        target->tryDirect = AppSettings().p2pEnabled();
        navigator->push(pages.remoteDesktop(*target));
        return;
    }
    if (pages.connect)
        navigator->push(pages.connect(QString(), DeviceCard::fingerprint(record)));
}

void HomePage::openSettings()
{
    const PageDirectory &pages = PageDirectory::instance();
    Navigator *navigator = Navigator::of(this);
    if (navigator && pages.settings)
        navigator->push(pages.settings());
}

void HomePage::logout()
{
    if (m_auth)
        m_auth->logout(); // not waited for: the session is cleared at once
    const PageDirectory &pages = PageDirectory::instance();
    Navigator *navigator = Navigator::of(this);
    if (navigator && pages.login)
        navigator->clearAndShow(pages.login());
}
