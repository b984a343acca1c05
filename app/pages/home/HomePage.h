#pragma once

#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <functional>

class AccountTab;
class AuthService;
class DeviceCard;
class DevicePreviews;
class NavigationBar;
class ProgressRing;
class QStackedWidget;
class RefreshList;

// The viewer's main screen: the account's devices, the connect screen and the account tab,
// chosen in a bottom navigation bar. The tabs stay alive while hidden. While the page exists it
// reloads the devices every 30 s and, with a device id, sends a heartbeat every 30 s. While the
// device list is on screen, each online device's card shows its latest screen preview.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 30000;
    static constexpr int kHeartbeatMs = 30000;

    enum class Tab { Devices, Connect, Account };
    enum class DevicesState { Loading, Empty, Listed };

    explicit HomePage(const QString &deviceId = QString(), QWidget *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    int selectedIndex() const;
    DevicesState devicesState() const { return m_state; }
    const QList<QJsonObject> &devices() const { return m_devices; }
    DevicePreviews *previews() const { return m_previews; }
    // The card of a listed device, or null.
    DeviceCard *cardOf(const QString &deviceId) const;

signals:
    // A load's answer has been handled: the list shown is its result, or after a failed reload
    // the list that was there (with the failure reported).
    void devicesChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void offerBackOnEveryTab();
    QWidget *buildDevicesTab();
    QWidget *buildEmptyState();
    enum class Trigger { Timer, User };
    // Asks the backend for the devices; `done` runs when this load's answer has been shown.
    void loadDevices(Trigger trigger, std::function<void()> done = {});
    void showDevices(const QList<QJsonObject> &devices);
    void reportFailure(Trigger trigger, const QString &message);
    void startHeartbeat();
    void sendHeartbeat();
    void onDeviceTap(const QJsonObject &record);
    void showPreview(const QString &deviceId);
    void openSettings();
    void logout();

    QString m_deviceId;
    AuthService *m_auth;
    QList<QJsonObject> m_devices;
    DevicesState m_state = DevicesState::Loading;
    bool m_started = false;
    bool m_lastLoadFailed = false;
    QTimer m_refreshTimer;
    QTimer m_heartbeatTimer;

    DevicePreviews *m_previews;
    QWidget *m_devicesTab = nullptr;
    QStackedWidget *m_tabs;
    NavigationBar *m_navigation;
    QStackedWidget *m_devicesBody;
    ProgressRing *m_ring;
    RefreshList *m_list;
    AccountTab *m_account;
};
