#pragma once

#include "InputForwarder.h"
#include "RemoteTarget.h"
#include "SavedPasswords.h"
#include "TrustedHosts.h"
#include "ViewerSession.h"

#include <QWidget>

class AppBar;
class AuthService;
class FilledButton;
class Icon;
class IconButton;
class OutlinedField;
class QLabel;
class RemotePictureView;
class TransferPanel;
class ReturnButton;

// The viewer's screen for one remote session, which it holds and renders: a dark title bar with the session's status,
// its frame rate and a close button; below it, on black, the remote picture (or a waiting indicator until the first one
// arrives) and, whenever the session is not connected, an overlay with the status and a "返回" button. The page keeps
// the keyboard focus so that every key reaches the host. It renders from the session's state and never the other way
// round. Three ways out: the back control, the close button and "返回"; each ends the session once. Before the stream,
// the overlay asks what the session needs: whether to trust a host seen for the first time (its fingerprint,
// "信任并连接" / "取消") or the host's access code or password. Files go to the host from "发送文件"
// in the title bar or dropped on the picture; transfers both ways show in a card over the picture.
class RemoteDesktopPage : public QWidget
{
    Q_OBJECT
public:
    // `auth` records the session with the backend; null for the application's account service.
    // The pins and remembered passwords are kept in `viewerDataDir` (the data directory when
    // empty). Without a password in `target`, one remembered for the host is tried first.
    explicit RemoteDesktopPage(const RemoteTarget &target, AuthService *auth = nullptr,
                               const QString &viewerDataDir = {}, QWidget *parent = nullptr);
    ~RemoteDesktopPage() override;

    ViewerSession *session() const { return m_session; }
    // Offers the files to the host ("发送文件", or dropped on the picture); says why not when it
    // cannot. False when none went.
    bool sendFiles(const QStringList &paths);

    // The status line for the session's state; empty for a closed session, whose page keeps
    // its last words.
    static QString statusText(const ViewerSession &session);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QWidget *buildBody();
    QWidget *buildWaiting();
    QWidget *buildOverlay();
    QWidget *buildPrompt(QWidget *overlay);
    void render();
    void renderPrompt();
    void onPromptAccepted();
    void showPicture();
    void leave();
    void chooseFiles();
    void startWithSavedPassword();
    void keepOrDropSavedPassword();

    TrustedHosts m_trusted;
    SavedPasswords m_saved;
    bool m_rememberPassword;
    // The password in use was the one remembered for the host.
    bool m_usingSavedPassword = false;
    ViewerSession *m_session;
    InputForwarder m_input;
    AppBar *m_bar = nullptr;
    QLabel *m_fpsLabel = nullptr;
    IconButton *m_closeButton = nullptr;
    RemotePictureView *m_view = nullptr;
    TransferPanel *m_transfers = nullptr;
    QWidget *m_waiting = nullptr;
    QWidget *m_overlay = nullptr;
    QLabel *m_overlayStatus = nullptr;
    Icon *m_overlayIcon = nullptr;
    QWidget *m_prompt = nullptr;
    QLabel *m_fingerprint = nullptr;
    QLabel *m_fingerprintHint = nullptr;
    OutlinedField *m_passwordField = nullptr;
    FilledButton *m_promptButton = nullptr;
    ReturnButton *m_returnButton = nullptr;
};
