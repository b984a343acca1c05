#pragma once

#include <QObject>
#include <QString>

class AuthService;
class ClipboardBridge;
class HostAccess;
class HostPresence;
class RelayService;
class QSslSocket;
class SharingServer;
class TransferBoard;

// This machine as a host, for as long as the host screen is open: the sharing server with its
// capture thread and viewers, the presence heartbeat and preview upload, the local address and
// the registration with the rendezvous service, the host's identity and who may enter (access
// code, permanent password). start() runs the whole start sequence once; everything ends with
// the session.
class HostSession : public QObject
{
    Q_OBJECT

public:
    // An empty `deviceId` means no bound device: no heartbeat, no preview upload, and the
    // rendezvous client keeps the id it has. `auth` and `relay` may be null.
    HostSession(const QString &deviceId, int port, AuthService *auth, RelayService *relay, QObject *parent = nullptr);
    ~HostSession() override;

    QString deviceId() const { return m_deviceId; }
    SharingServer *server() const { return m_server; }
    HostAccess *access() const { return m_access; }
    HostPresence *presence() const { return m_presence; }
    // The host's clipboard, shared with every viewer.
    ClipboardBridge *clipboard() const { return m_clipboard; }
    // Files to and from every viewer.
    TransferBoard *transfers() const { return m_transfers; }
    bool hasStarted() const { return m_started; }

    void start();
    // Takes up the user's settings (the viewer cap); start() does it too.
    void applySettings();

signals:
    void started();

private:
    void takeRelayConnection(QSslSocket *socket);
    void joinRendezvous();

    QString m_deviceId;
    HostAccess *m_access;
    SharingServer *m_server;
    HostPresence *m_presence;
    ClipboardBridge *m_clipboard;
    TransferBoard *m_transfers;
    AuthService *m_auth;
    RelayService *m_relay;
    bool m_started = false;
};
