#pragma once

#include <QString>
#include <QWidget>

class AppBar;
class Card;
class FilledButton;
class HostPresence;
class Icon;
class IconButton;
class QLabel;
class RelayService;
class SharingServer;
class StateEmblem;
class Switch;

// The host screen: whether sharing is on, its status and capture rate, this device's id and
// address, the start/stop button and the switch that decides whether viewers may connect.
// Sharing, presence and local address discovery start by themselves once the page has been
// painted for the first time; they all end with the page.
class HostPage : public QWidget
{
    Q_OBJECT

public:
    // An empty `deviceId` means the page was opened without a bound device: no heartbeat, no
    // preview upload, and the rendezvous service keeps the id it has.
    explicit HostPage(const QString &deviceId, int port, QWidget *parent = nullptr);
    ~HostPage() override;

    QString deviceId() const { return m_deviceId; }
    SharingServer *server() const { return m_server; }
    HostPresence *presence() const { return m_presence; }
    bool hasStarted() const { return m_started; }

signals:
    // The start sequence has run (after the first paint).
    void started();

protected:
    bool event(QEvent *event) override;

private:
    void buildLayout();
    QWidget *buildDeviceCard();
    QWidget *buildAccessCard();
    void start();
    void refresh();
    void refreshRelay();
    void onMainButton();
    void onRelayButton();
    void openSettings();

    QString m_deviceId;
    SharingServer *m_server;
    HostPresence *m_presence;
    RelayService *m_relay;
    bool m_started = false;

    AppBar *m_bar = nullptr;
    IconButton *m_relayButton = nullptr;
    StateEmblem *m_emblem = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_rate = nullptr;
    Icon *m_badge = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLabel *m_address = nullptr;
    FilledButton *m_mainButton = nullptr;
    Icon *m_accessIcon = nullptr;
    QLabel *m_accessSubtitle = nullptr;
    Switch *m_accessSwitch = nullptr;
};
