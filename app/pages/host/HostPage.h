#pragma once

#include <QString>
#include <QWidget>

class AppBar;
class Card;
class FilledButton;
class HostPresence;
class HostSession;
class Icon;
class IconButton;
class OutlinedField;
class PreviewCard;
class TextButton;
class QLabel;
class RelayService;
class SharingServer;
class StateEmblem;
class Switch;
class TransferPanel;

// The host screen: whether sharing is on, its status and capture rate, this device's id,
// address and fingerprint, the one-time access code viewers type (with copy and renew) and the
// count of refused attempts, the permanent password for unattended access, the start/stop button,
// the switch that decides whether viewers may connect and the one for previews ("设备预览").
// "发送文件" in the title bar sends files to every connected viewer; transfers both ways show in
// a card over the page's lower right.
// The page holds the host session and renders it; the session (sharing, presence and local
// address discovery) starts by itself once the page has been painted for the first time and
// ends with the page.
class HostPage : public QWidget
{
    Q_OBJECT

public:
    // An empty `deviceId` means the page was opened without a bound device: no heartbeat, no
    // preview upload, and the rendezvous service keeps the id it has.
    // A non-empty `runPassword` is accepted as the permanent password for this run.
    HostPage(const QString &deviceId, int port, const QString &runPassword = {}, QWidget *parent = nullptr);
    ~HostPage() override;

    QString deviceId() const { return m_deviceId; }
    HostSession *session() const { return m_session; }
    SharingServer *server() const { return m_server; }
    HostPresence *presence() const;
    bool hasStarted() const;

    // The status line for the sharing server's state.
    static QString statusText(const SharingServer &server);

signals:
    // The start sequence has run (after the first paint).
    void started();

protected:
    bool event(QEvent *event) override;

private:
    void buildLayout();
    QWidget *buildDeviceCard();
    void chooseFiles();
    QWidget *buildAccessCard();
    QWidget *buildCodeCard();
    QWidget *buildPasswordRow(QWidget *card);
    void savePassword();
    void clearPassword();
    void refreshAccess();
    void refresh();
    void refreshRelay();
    void onMainButton();
    void onRelayButton();
    void openSettings();

    QString m_deviceId;
    HostSession *m_session;
    SharingServer *m_server;
    RelayService *m_relay;
    bool m_painted = false;

    AppBar *m_bar = nullptr;
    TransferPanel *m_transfers = nullptr;
    IconButton *m_relayButton = nullptr;
    StateEmblem *m_emblem = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_rate = nullptr;
    Icon *m_badge = nullptr;
    QLabel *m_deviceLabel = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_code = nullptr;
    QLabel *m_fingerprint = nullptr;
    QLabel *m_refused = nullptr;
    QLabel *m_passwordState = nullptr;
    OutlinedField *m_passwordField = nullptr;
    TextButton *m_passwordSave = nullptr;
    TextButton *m_passwordClear = nullptr;
    FilledButton *m_mainButton = nullptr;
    Icon *m_accessIcon = nullptr;
    QLabel *m_accessSubtitle = nullptr;
    Switch *m_accessSwitch = nullptr;
    PreviewCard *m_previewCard = nullptr;
};
