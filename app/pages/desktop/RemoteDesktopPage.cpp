/*
 * Ties a ViewerSession to what the user sees and does. The constructor builds the widgets,
 * connects the session's signals, hands over the trusted hosts and the password, and only then
 * starts the session, at once or after a remembered password has been unsealed. From there, state
 * changes lead to render(), which redraws title, frame rate and overlay from the session, and
 * pictures go through showPicture() to m_view. In the other direction, pointer and key events pass
 * through m_input to the session; m_input also records what is held, and it is released whenever
 * the keyboard, the link or the page goes away.
 */
#include "RemoteDesktopPage.h"

#include "AppBar.h"
#include "AppSettings.h"
#include "AuthService.h"
#include "ClipboardBridge.h"
#include "ControlMessage.h"
#include "CursorMessage.h"
#include "FilledButton.h"
#include "HostIdentity.h"
#include "OutlinedField.h"
#include "Fonts.h"
#include "Icon.h"
#include "IconButton.h"
#include "KeyboardMenu.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "PeerMessage.h"
#include "ProgressRing.h"
#include "RemotePictureView.h"
#include "ReturnButton.h"
#include "ServiceScope.h"
#include "TransferBoard.h"
#include "TransferPanel.h"
#include "ViewerHandshake.h"

#include <QCoroTask>

#include <QFileDialog>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kBarColor(0, 0, 0, 222);       // black at 87 %
const QColor kDimWhite(255, 255, 255, 179); // white at 70 %
const QColor kErrorRed(0xF2, 0x4B, 0x4B);
const QColor kPromptAmber(0xFF, 0xC1, 0x07);
const QColor kOverlayColor(0x12, 0x12, 0x12);
const QColor kFocusCyan(0x80, 0xDE, 0xEA);

// The application's style sheet gives every polished widget the application palette unless the
// widget has one of its own, so each widget drawn white on black gets it set, not inherited.
void paintWhiteOn(QWidget *widget, const QColor &background)
{
    // Starts from the widget's own palette, so roles not set here keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Highlight, Qt::white); // the progress ring's arc
    widget->setPalette(palette);
}

void paintWhiteOn(const QList<QWidget *> &widgets, const QColor &background)
{
    for (QWidget *widget : widgets)
        paintWhiteOn(widget, background);
}

// The text takes `color`, not necessarily white, and is centred until the caller sets another
// alignment, as the constructor does for the frame rate.
QLabel *whiteLabel(const QString &text, const QColor &color, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Fonts::textFont(pixelSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

RemoteDesktopPage::RemoteDesktopPage(const RemoteTarget &target, AuthService *auth, const QString &viewerDataDir,
                                     QWidget *parent)
    : QWidget(parent)
    , m_trusted(TrustedHosts::pathIn(viewerDataDir))
    , m_saved(SavedPasswords::pathIn(viewerDataDir))
    , m_rememberPassword(target.rememberPassword)
    , m_session(
          new ViewerSession(target.host, target.port, target.deviceId, auth ? auth : service<AuthService>(), this))
    , m_input([this](const QByteArray &message) { m_session->sendInput(message); })
{
    // A null `auth` has been replaced by service<AuthService>() above. The session is a child of
    // the page, which is therefore what ends its life.
    setObjectName(QStringLiteral("remoteDesktopPage"));
    setAccessibleName(QStringLiteral("远程桌面"));
    setAutoFillBackground(true);
    paintWhiteOn(this, Qt::black);
    setFocusPolicy(Qt::StrongFocus);

    // statusText() reads the session alone, so it can supply the first title before there are any
    // widgets.
    m_bar = new AppBar(statusText(*m_session), this);
    paintWhiteOn(m_bar, kBarColor);
    m_fpsLabel = whiteLabel(QString(), kDimWhite, 14, m_bar);
    m_fpsLabel->setObjectName(QStringLiteral("fpsLabel"));
    m_fpsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bar->addAction(m_fpsLabel);
    auto *gap = new QWidget(m_bar);
    gap->setFixedWidth(16);
    m_bar->addAction(gap);
    IconButton *keyboardButton = m_bar->addIconAction(QStringLiteral("keyboard"), QStringLiteral("键盘"));
    keyboardButton->setObjectName(QStringLiteral("keyboardButton"));
    keyboardButton->setAccessibleName(QStringLiteral("键盘"));
    keyboardButton->setFocusPolicy(Qt::NoFocus);
    // The page is the widget that grabs the keyboard, so while it is locked the keys still arrive
    // in keyPressEvent() and keyReleaseEvent() below.
    auto *keyboard = new KeyboardMenu(keyboardButton, this);
    // A chord carries its own releases, so it needs nothing from the handling of held keys.
    connect(keyboard, &KeyboardMenu::chordRequested, this, [this](const QStringList &keys) { m_input.sendChord(keys); });
    IconButton *sendButton = m_bar->addIconAction(QStringLiteral("upload_file"), QStringLiteral("发送文件"));
    sendButton->setObjectName(QStringLiteral("sendFileButton"));
    sendButton->setAccessibleName(QStringLiteral("发送文件"));
    sendButton->setFocusPolicy(Qt::NoFocus);
    connect(sendButton, &IconButton::clicked, this, &RemoteDesktopPage::chooseFiles);
    m_closeButton = m_bar->addIconAction(QStringLiteral("close"), QStringLiteral("关闭"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAccessibleName(QStringLiteral("关闭"));
    // The page keeps the keyboard: buttons are for the pointer (and automation) only.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &IconButton::clicked, this, &RemoteDesktopPage::leave);
    // Has to follow the last addIconAction() and addAction(): findChildren() finds only what is
    // already in the bar.
    paintWhiteOn(m_bar->findChildren<QWidget *>(), kBarColor);
    paintWhiteOn(m_fpsLabel, kBarColor);
    // paintWhiteOn() has just turned the label's text white, so the dim colour is put back last.
    QPalette fpsPalette = m_fpsLabel->palette();
    fpsPalette.setColor(QPalette::WindowText, kDimWhite);
    m_fpsLabel->setPalette(fpsPalette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    // Creates m_view, m_waiting, m_overlay and the prompt's widgets, which render() uses without a
    // check; it must stay ahead of the first render(). The stretch of 1 gives the body all the
    // height the bar leaves.
    column->addWidget(buildBody(), 1);

    connect(m_session, &ViewerSession::stateChanged, this, &RemoteDesktopPage::render);
    // Redrawing with the decoded frames keeps the frame rate in the bar current, as render() is
    // what reads it.
    connect(m_session, &ViewerSession::frameDecoded, this, &RemoteDesktopPage::render);
    connect(m_session, &ViewerSession::pictureChanged, this, &RemoteDesktopPage::showPicture);
    connect(m_session, &ViewerSession::stateChanged, this, &RemoteDesktopPage::keepOrDropSavedPassword);
    connect(m_session->clipboard(), &ClipboardBridge::tooLarge, this,
            [] { MessageBar::post(QStringLiteral("剪贴板内容超过 1 MiB，未同步")); });
    // The host codes the picture at the quality chosen in the settings, from this viewer's first frame.
    // It also draws the host's pointer itself, at this program's pointer, so that the pointer
    // moves with no delay whatever the network does.
    connect(m_session, &ViewerSession::streamOpened, this, [this] {
        // The level is read when a stream opens, not when the page is built, so a stream that
        // opens later takes the setting as it is then.
        m_session->sendInput(ControlMessage::quality(AppSettings().qualityLevel()));
        m_session->sendInput(CursorMessage::takesShapes());
    });
    // What was held when the link broke is released on the host as it notices; here it is
    // forgotten, so that no key is held on the connection that comes back.
    connect(m_session, &ViewerSession::stateChanged, this, [this](ViewerSession::State state) {
        if (state == ViewerSession::State::Reconnecting)
            m_input.releaseAll();
    });
    // The session receives a pointer to the page's own store, not a copy. This and the known
    // fingerprint go in before start(), as they decide which host identity is accepted.
    m_session->setTrustedHosts(&m_trusted);
    m_session->setKnownFingerprint(target.knownFingerprint);
    // Without a device id the session is left with the host and port from its constructor.
    if (!target.hostDeviceId.isEmpty())
        m_session->reachDevice(target.hostDeviceId, target.directAddresses, target.tryDirect);
    m_session->setPassword(target.password);
    // No signal has arrived yet; without this call the overlay, the prompt and the frame rate
    // label would show as they were built.
    render();
    // A password that came with the target goes first; the remembered ones are looked at only when
    // there is none.
    if (target.password.isEmpty())
        startWithSavedPassword();
    else
        m_session->start();
}

// The host it is to be is known before connecting when the account or an earlier session
// pinned it; a password remembered for that identity is unsealed first.
void RemoteDesktopPage::startWithSavedPassword()
{
    const QByteArray expected = m_session->expectedFingerprint();
    if (!m_saved.contains(expected)) {
        m_session->start();
        return;
    }
    // Unsealing is asynchronous, so the session starts from the callback. `this` is the context:
    // if the page is gone before the password is ready, the callback is not run.
    QCoro::connect(m_saved.passwordFor(expected), this, [this](const std::optional<QString> &password) {
        // When no password could be had, the session starts with an empty one, just as if none had
        // been remembered, and the flag stays false so that nothing is dropped later.
        m_usingSavedPassword = password.has_value();
        m_session->setPassword(password.value_or(QString()));
        m_session->start();
    });
}

// A password that opened a session is kept when the user asked for it; one remembered that
// the host refuses now is dropped, and the user is asked as if there had been none.
void RemoteDesktopPage::keepOrDropSavedPassword()
{
    const QByteArray host = m_session->seenFingerprint();
    if (m_session->state() == ViewerSession::State::Connected) {
        // The password is read from the session and not from the target, as it may have been typed
        // into the prompt after a first one was refused. One that came from the store is not
        // written again, and one that looks like an access code is not kept.
        const QString password = m_session->password();
        if (m_rememberPassword && !m_usingSavedPassword && !ViewerHandshake::looksLikeAccessCode(password))
            m_saved.remember(host, password);
        // The wish is settled by the first connection, so reconnecting does not store the password
        // again. A refused password does not get here, and the wish then still holds for the next
        // one typed.
        m_rememberPassword = false;
    } else if (m_usingSavedPassword && m_session->state() == ViewerSession::State::Failed
               && m_session->error() == ViewerSession::Error::WrongPassword) {
        m_saved.forget(host);
        // Cleared so that the password typed in its place counts as a new one and can be
        // remembered.
        m_usingSavedPassword = false;
    }
}

// This body runs before QWidget deletes the children, so m_session still exists to send the
// releases.
RemoteDesktopPage::~RemoteDesktopPage()
{
    // Whatever is still held goes up on the host before the connection closes.
    m_input.releaseAll();
}

QWidget *RemoteDesktopPage::buildBody()
{
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("remoteBody"));
    paintWhiteOn(body, Qt::black);
    body->setAutoFillBackground(true);
    // The layers share the single cell 0, 0 and stack in the order they are added: picture,
    // transfers, waiting indicator, overlay. Changing the order changes what covers what.
    auto *layers = new QGridLayout(body);
    layers->setContentsMargins(0, 0, 0, 0);

    m_view = new RemotePictureView(body);
    // Passes on the size the picture is shown at whenever the view changes.
    connect(m_view, &RemotePictureView::resized, m_session, &ViewerSession::setViewSize);
    connect(m_session, &ViewerSession::pointerShapeChanged, this, [this] {
        const CursorMessage::Shape shape = m_session->pointerShape();
        m_view->setRemotePointer(shape.image, shape.hotSpot);
        // Asked after the new shape is set, since the answer depends on it: moves without a button
        // are forwarded just while the view draws the host's pointer.
        m_input.setHoverForwarded(m_view->showsRemotePointer());
    });
    connect(m_session, &ViewerSession::hostPointerMoved, m_view, &RemotePictureView::followHostPointer);
    // InputForwarder expects remote picture pixels, so `at` is passed on as the view reports it,
    // with no conversion here.
    connect(m_view, &RemotePictureView::pointerPressed, this,
            [this](Qt::MouseButton button, QPoint at) { m_input.pointerPressed(button, at); });
    connect(m_view, &RemotePictureView::pointerMoved, this, [this](QPoint at) { m_input.pointerMoved(at); });
    connect(m_view, &RemotePictureView::pointerReleased, this,
            [this](Qt::MouseButton button, QPoint at) { m_input.pointerReleased(button, at); });
    connect(m_view, &RemotePictureView::wheelTurned, this,
            [this](QPoint angleDelta, QPoint at) { m_input.wheelTurned(angleDelta, at); });
    connect(m_view, &RemotePictureView::filesDropped, this, &RemoteDesktopPage::sendFiles);
    layers->addWidget(m_view, 0, 0);
    m_transfers = new TransferPanel(m_session->transfers(), body);
    layers->addWidget(m_transfers, 0, 0, Qt::AlignRight | Qt::AlignBottom);

    // The waiting indicator and the overlay take only their own size, so the body around
    // them still reaches the picture underneath.
    m_waiting = buildWaiting();
    layers->addWidget(m_waiting, 0, 0, Qt::AlignCenter);
    m_overlay = buildOverlay();
    layers->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    return body;
}

// The page is only the first parent; adding the result to the grid in buildBody() moves it into
// the body.
QWidget *RemoteDesktopPage::buildWaiting()
{
    auto *waiting = new QWidget(this);
    waiting->setObjectName(QStringLiteral("waitingIndicator"));
    paintWhiteOn(waiting, Qt::black);
    auto *column = new QVBoxLayout(waiting);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *ring = new ProgressRing(waiting);
    paintWhiteOn(ring, Qt::black);
    column->addWidget(ring, 0, Qt::AlignHCenter);
    auto *label = whiteLabel(QStringLiteral("等待画面..."), kDimWhite, 14, waiting);
    label->setObjectName(QStringLiteral("waitingLabel"));
    column->addWidget(label);
    return waiting;
}

QWidget *RemoteDesktopPage::buildOverlay()
{
    auto *overlay = new QWidget(this);
    overlay->setObjectName(QStringLiteral("statusOverlay"));
    // Opaque: it hides the waiting indicator beneath it and reads over any picture.
    overlay->setAttribute(Qt::WA_StyledBackground);
    // The selector keeps the background and the round corners off the child widgets. It matches
    // the object name set above, so the two change together; the colour is that of kOverlayColor,
    // which the password field uses to blend in.
    overlay->setStyleSheet(QStringLiteral("#statusOverlay { background: #121212; border-radius: 16px; }"));
    auto *column = new QVBoxLayout(overlay);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    // Icon and colour are starting values; renderPrompt() replaces both to suit the state.
    m_overlayIcon = new Icon(QStringLiteral("error_outline"), 48, overlay);
    m_overlayIcon->setColor(kErrorRed);
    column->addWidget(m_overlayIcon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_overlayStatus = whiteLabel(QString(), Qt::white, 16, overlay);
    m_overlayStatus->setObjectName(QStringLiteral("overlayStatus"));
    m_overlayStatus->setWordWrap(true);
    m_overlayStatus->setMinimumWidth(320); // a short reason stays on one line
    // A longer reason wraps at this width instead of widening the overlay.
    m_overlayStatus->setMaximumWidth(560);
    column->addWidget(m_overlayStatus, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(buildPrompt(overlay), 0, Qt::AlignHCenter);

    m_returnButton = new ReturnButton(QStringLiteral("返回"), overlay);
    m_returnButton->setObjectName(QStringLiteral("returnButton"));
    m_returnButton->setFocusPolicy(Qt::NoFocus);
    connect(m_returnButton, &ReturnButton::clicked, this, &RemoteDesktopPage::leave);
    column->addWidget(m_returnButton, 0, Qt::AlignHCenter);
    return overlay;
}

// What the overlay asks before the stream: the fingerprint to trust or the password, and the
// button that answers. Hidden as a whole when there is no question.
QWidget *RemoteDesktopPage::buildPrompt(QWidget *overlay)
{
    m_prompt = new QWidget(overlay);
    auto *column = new QVBoxLayout(m_prompt);
    // The gap below belongs to the prompt, so it vanishes with it and leaves no hole above the
    // return button.
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(12);

    m_fingerprint = whiteLabel(QString(), Qt::white, 20, m_prompt);
    m_fingerprint->setObjectName(QStringLiteral("hostFingerprint"));
    QFont mono(QStringLiteral("monospace"));
    // Where no family of that name is installed, the hint makes Qt look for another fixed-width
    // font, which keeps the digits easy to compare.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(20);
    mono.setBold(true);
    m_fingerprint->setFont(mono);
    // Lets the fingerprint be marked and copied for the comparison.
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_fingerprint, 0, Qt::AlignHCenter);
    m_fingerprintHint = whiteLabel(QStringLiteral("请与对方屏幕上显示的主机指纹核对，一致后再连接"), kDimWhite, 14,
                                   m_prompt);
    column->addWidget(m_fingerprintHint, 0, Qt::AlignHCenter);

    m_passwordField = new OutlinedField(QStringLiteral("访问码或密码"), QStringLiteral("lock"), m_prompt);
    m_passwordField->setObjectName(QStringLiteral("promptPasswordField"));
    m_passwordField->setTextHidden(true);
    m_passwordField->setMinimumWidth(320);
    // The overlay is dark in either theme: the field takes colours that read on it.
    QPalette field = m_passwordField->palette();
    // Both roles take the overlay's own colour, so whichever the field fills itself with, it does
    // not stand out as a light box.
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window})
        field.setColor(role, kOverlayColor);
    field.setColor(QPalette::Text, Qt::white);
    field.setColor(QPalette::PlaceholderText, kDimWhite);
    field.setColor(QPalette::Mid, QColor(255, 255, 255, 97));
    field.setColor(QPalette::Highlight, kFocusCyan);
    field.setColor(QPalette::HighlightedText, Qt::black);
    m_passwordField->setPalette(field);
    // Enter in the field and a click on the button give the same answer; onPromptAccepted() looks
    // at the session's state to see which question it belongs to.
    connect(m_passwordField, &QLineEdit::returnPressed, this, &RemoteDesktopPage::onPromptAccepted);
    column->addWidget(m_passwordField, 0, Qt::AlignHCenter);

    m_promptButton = new FilledButton(QString(), m_prompt);
    m_promptButton->setObjectName(QStringLiteral("promptButton"));
    m_promptButton->setFocusPolicy(Qt::NoFocus);
    connect(m_promptButton, &FilledButton::clicked, this, &RemoteDesktopPage::onPromptAccepted);
    column->addSpacing(12);
    column->addWidget(m_promptButton, 0, Qt::AlignHCenter);
    return m_prompt;
}

namespace {

// Gives the reason alone; statusText() puts the words before it. Errors without a sentence of
// their own leave the switch and return the session's detail text, which can be empty. There is no
// default case, so a compiler that checks enum switches can point out a new error that was not
// handled.
QString failureReason(const ViewerSession &session)
{
    using Error = ViewerSession::Error;
    switch (session.error()) {
    case Error::ConnectTimeout:
        return QStringLiteral("连接超时");
    case Error::FrameTooLarge:
        // Shows the length that was announced next to the limit, %1 and %2 in that order.
        return QStringLiteral("画面数据过大 (%1 字节, 上限 %2 字节)")
            .arg(session.oversizedLength())
            .arg(PeerMessage::FrameBound);
    case Error::NotAHost:
        return QStringLiteral("对方不是 TARVO 被控端");
    case Error::IncompatibleVersion:
        return QStringLiteral("对方版本不兼容");
    case Error::SecureFailed:
        return QStringLiteral("无法建立加密连接 (%1)").arg(session.errorDetail());
    case Error::HandshakeTimeout:
        return QStringLiteral("握手超时");
    case Error::HostChanged:
        // Against the account's record the likelier cause is another machine at that address.
        return session.knownFingerprint().isEmpty() ? QStringLiteral("主机身份已改变，可能有人冒充该主机，已拒绝连接")
                                                    : QStringLiteral("该地址上的主机不是所选设备，已拒绝连接");
    case Error::WrongPassword:
        return QStringLiteral("密码错误");
    case Error::TooManyAttempts:
        return QStringLiteral("尝试次数过多，请 %1 秒后再试").arg(session.waitSeconds());
    case Error::AccessOff:
        return QStringLiteral("对方已拒绝接入");
    case Error::HostFull:
        return QStringLiteral("对方连接数已满");
    case Error::HostStopped:
        return QStringLiteral("对方已停止共享");
    case Error::HostSilent:
        return QStringLiteral("对方已无响应 (30 秒内未收到任何数据)");
    case Error::Unusable:
        return QStringLiteral("对方发送的数据无法显示");
    case Error::None:
    case Error::CoreMissing:
    case Error::ConnectFailed:
    case Error::LinkFailed:
        break;
    }
    return session.errorDetail();
}

} // namespace

QString RemoteDesktopPage::statusText(const ViewerSession &session)
{
    // Worked out for each state, though just the failed, broken and some disconnected ones use it.
    const QString reason = failureReason(session);
    switch (session.state()) {
    case ViewerSession::State::Connecting:
        return QStringLiteral("正在连接...");
    case ViewerSession::State::AwaitingTrust:
        return QStringLiteral("首次连接此主机");
    case ViewerSession::State::AwaitingPassword:
        return QStringLiteral("请输入对方的访问码或密码");
    case ViewerSession::State::Failed:
        return QStringLiteral("连接失败: ") + reason;
    case ViewerSession::State::Connected:
        // A device session shows whether it runs through the relay or directly; the others show
        // the address they were given.
        if (session.isDeviceSession())
            return session.path() == LinkRace::Path::Relay ? QStringLiteral("已连接 · 中继")
                                                           : QStringLiteral("已连接 · 直连");
        return QStringLiteral("已连接 %1:%2").arg(session.host()).arg(session.port());
    case ViewerSession::State::ConnectionError:
        return QStringLiteral("连接错误: ") + reason;
    case ViewerSession::State::Reconnecting:
        return QStringLiteral("连接已断开，正在重新连接…（第 %1 次）").arg(session.reconnectAttempt());
    case ViewerSession::State::Disconnected:
        // Only these four errors add a reason to a disconnection; the rest end with the plain
        // sentence.
        switch (session.error()) {
        case ViewerSession::Error::AccessOff:
        case ViewerSession::Error::HostStopped:
        case ViewerSession::Error::HostSilent:
        case ViewerSession::Error::Unusable:
            return QStringLiteral("连接已断开: ") + reason;
        default:
            return QStringLiteral("连接已断开");
        }
    case ViewerSession::State::Closed:
        break;
    }
    // Reached in the Closed state: empty text tells render() to keep the title it has.
    return QString();
}

// Redraws from the session's present state and keeps nothing of its own, so it can be called at
// any time once the body is built, and as often as needed.
void RemoteDesktopPage::render()
{
    const QString text = statusText(*m_session);
    const QString status = text.isEmpty() ? m_bar->title() : text; // a closed session keeps its last words
    m_bar->setTitle(status);
    // At a rate of 0 the label is emptied and hidden instead of showing "0 FPS".
    const int fps = m_session->fps();
    m_fpsLabel->setText(fps > 0 ? QStringLiteral("%1 FPS").arg(fps) : QString());
    m_fpsLabel->setVisible(fps > 0);

    const bool hasPicture = m_view->hasPicture();
    // Depends on the picture, not on the connection: a connected session that has not delivered
    // one yet shows the indicator alone, as the overlay is hidden by then.
    m_waiting->setVisible(!hasPicture);
    const bool connected = m_session->isConnected();
    m_overlayStatus->setText(status);
    // Covers every state but a working connection. Nothing here clears the view, so while
    // reconnecting the overlay lies over the picture that was there.
    m_overlay->setVisible(!connected);
    m_overlay->raise();
    renderPrompt();
}

// What the overlay asks, if anything. A changed identity offers no way on: only "返回".
void RemoteDesktopPage::renderPrompt()
{
    using State = ViewerSession::State;
    const State state = m_session->state();
    const bool trust = state == State::AwaitingTrust;
    // A refused password asks again in the same place: the state is Failed and the status says so,
    // but the field and the button come back for another try.
    const bool password = state == State::AwaitingPassword
        || (state == State::Failed && m_session->error() == ViewerSession::Error::WrongPassword);
    const QByteArray seen = m_session->seenFingerprint();
    m_fingerprint->setText(trust ? QStringLiteral("主机指纹 %1").arg(HostIdentity::displayForm(seen)) : QString());
    m_fingerprint->setVisible(trust);
    m_fingerprintHint->setVisible(trust);
    // Hiding the container takes its margin and the button along; the parts inside are switched
    // one by one for the question being asked.
    m_prompt->setVisible(trust || password);
    const bool changed = state == State::Failed && m_session->error() == ViewerSession::Error::HostChanged;
    // The first match wins. `trust`, `password` and `changed` cannot hold together, since each
    // needs a different state or a different error.
    m_overlayIcon->setName(trust          ? QStringLiteral("security")
                               : password ? QStringLiteral("lock")
                               : changed  ? QStringLiteral("warning")
                                          : QStringLiteral("error_outline"));
    m_overlayIcon->setColor(trust || password ? kPromptAmber : kErrorRed);
    const bool wasVisible = m_passwordField->isVisible();
    m_passwordField->setVisible(password);
    m_promptButton->setText(trust ? QStringLiteral("信任并连接") : QStringLiteral("连接"));
    // Both words belong to the same button, and either way it calls leave().
    m_returnButton->setText(trust || password ? QStringLiteral("取消") : QStringLiteral("返回"));
    // Only a field that has just appeared is emptied and focused. render() can run again while the
    // question stands, and clearing on each run would wipe what the user is typing.
    if (password && !wasVisible) {
        m_passwordField->clear();
        m_passwordField->setFocus(Qt::OtherFocusReason);
    }
}

void RemoteDesktopPage::onPromptAccepted()
{
    // Comes first because this question has no password; the text in the hidden field must not be
    // looked at. It is reached by the button and by Enter in keyPressEvent().
    if (m_session->state() == ViewerSession::State::AwaitingTrust) {
        m_session->trustSeenHost();
        return;
    }
    const QString password = m_passwordField->text();
    // An empty answer is ignored and the prompt stays as it is.
    if (password.isEmpty())
        return;
    m_session->retryWithPassword(password);
    setFocus(Qt::OtherFocusReason); // the keys go to the host again
}

void RemoteDesktopPage::showPicture()
{
    // Asked before setPicture(), after which the view has a picture and the first one could no
    // longer be told from the rest.
    const bool first = !m_view->hasPicture();
    m_view->setPicture(m_session->picture(), m_session->pictureSize(), m_session->pictureChange());
    // The first picture has to take the waiting indicator away; later ones change nothing that
    // render() would draw.
    if (first)
        render();
}

void RemoteDesktopPage::chooseFiles()
{
    // The dialog runs an event loop of its own, so the connection may be lost before it returns;
    // sendFiles() checks the state itself. Cancelling gives an empty list and no message.
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("发送文件"));
    if (!paths.isEmpty())
        sendFiles(paths);
}

// Serves the file dialog and files dropped on the picture. Each refusal posts its own message and
// returns false, with the setting checked before the connection and the connection before the
// files.
bool RemoteDesktopPage::sendFiles(const QStringList &paths)
{
    if (!TransferBoard::isOn()) {
        MessageBar::post(QStringLiteral("文件传输已关闭，可在设置中开启"));
        return false;
    }
    // Reconnecting is refused too: files are not queued for a link that may come back.
    if (m_session->state() != ViewerSession::State::Connected) {
        MessageBar::post(QStringLiteral("未连接，无法发送文件"));
        return false;
    }
    // Only a result of 0 is reported as a failure; otherwise the call counts as sent.
    if (m_session->transfers()->send(paths) == 0) {
        MessageBar::post(QStringLiteral("无法读取要发送的文件"));
        return false;
    }
    return true;
}

void RemoteDesktopPage::leave()
{
    // The order matters: the releases need the session open, and the pop comes last so that
    // nothing here touches the page after it has been taken off the navigator.
    m_input.releaseAll();
    m_session->close();
    // Without a navigator around it, the page stays where it is with its session closed.
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop();
}

void RemoteDesktopPage::keyPressEvent(QKeyEvent *event)
{
    // Accepted whatever happens next, so the key does not travel on to a parent widget and trigger
    // something there.
    event->accept();
    // Before the stream, Enter answers the question on the screen; no key reaches a host then.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only the trust question is answered here. While a password is asked for, the field has the
    // focus and reports Enter through returnPressed.
    if (enter && m_session->state() == ViewerSession::State::AwaitingTrust) {
        onPromptAccepted();
        return;
    }
    m_input.keyPressed(*event);
}

void RemoteDesktopPage::keyReleaseEvent(QKeyEvent *event)
{
    m_input.keyReleased(*event);
    event->accept();
}

// Tab belongs to the remote desktop, not to moving the focus between this page's buttons.
bool RemoteDesktopPage::focusNextPrevChild(bool)
{
    // After a false, QWidget passes Tab and Shift+Tab on to keyPressEvent(), and they are
    // forwarded like other keys.
    return false;
}

void RemoteDesktopPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Key events go to the focused widget, so without this the remote desktop would get none until
    // the user clicked into the page.
    setFocus(Qt::OtherFocusReason);
}

// Keys held when the window loses the keyboard would never see their release here: they are
// released on the host now rather than left down.
void RemoteDesktopPage::focusOutEvent(QFocusEvent *event)
{
    // This also happens when the focus moves within the window, for instance to the password
    // field.
    m_input.releaseAll();
    QWidget::focusOutEvent(event);
}
