#include "RemoteDesktopPage.h"

#include "AppBar.h"
#include "AuthService.h"
#include "Fonts.h"
#include "Icon.h"
#include "IconButton.h"
#include "Navigator.h"
#include "PeerMessage.h"
#include "ProgressRing.h"
#include "RemotePictureView.h"
#include "ReturnButton.h"
#include "ServiceScope.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kBarColor(0, 0, 0, 222);       // black at 87 %
const QColor kDimWhite(255, 255, 255, 179); // white at 70 %
const QColor kErrorRed(0xF2, 0x4B, 0x4B);

// The application's style sheet gives every polished widget the application palette unless the
// widget has one of its own, so each widget drawn white on black gets it set, not inherited.
void paintWhiteOn(QWidget *widget, const QColor &background)
{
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

RemoteDesktopPage::RemoteDesktopPage(const QString &host, int port, const QString &deviceId, AuthService *auth,
                                     QWidget *parent)
    : QWidget(parent)
    , m_session(new ViewerSession(host, port, deviceId, auth ? auth : service<AuthService>(), this))
    , m_input([this](const QByteArray &message) { m_session->sendInput(message); })
{
    setObjectName(QStringLiteral("remoteDesktopPage"));
    setAccessibleName(QStringLiteral("远程桌面"));
    setAutoFillBackground(true);
    paintWhiteOn(this, Qt::black);
    setFocusPolicy(Qt::StrongFocus);

    m_bar = new AppBar(statusText(*m_session), this);
    paintWhiteOn(m_bar, kBarColor);
    m_fpsLabel = whiteLabel(QString(), kDimWhite, 14, m_bar);
    m_fpsLabel->setObjectName(QStringLiteral("fpsLabel"));
    m_fpsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bar->addAction(m_fpsLabel);
    auto *gap = new QWidget(m_bar);
    gap->setFixedWidth(16);
    m_bar->addAction(gap);
    m_closeButton = m_bar->addIconAction(QStringLiteral("close"), QStringLiteral("关闭"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAccessibleName(QStringLiteral("关闭"));
    // The page keeps the keyboard: buttons are for the pointer (and automation) only.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &IconButton::clicked, this, &RemoteDesktopPage::leave);
    paintWhiteOn(m_bar->findChildren<QWidget *>(), kBarColor);
    paintWhiteOn(m_fpsLabel, kBarColor);
    QPalette fpsPalette = m_fpsLabel->palette();
    fpsPalette.setColor(QPalette::WindowText, kDimWhite);
    m_fpsLabel->setPalette(fpsPalette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    column->addWidget(buildBody(), 1);

    connect(m_session, &ViewerSession::stateChanged, this, &RemoteDesktopPage::render);
    connect(m_session, &ViewerSession::frameDecoded, this, &RemoteDesktopPage::render);
    connect(m_session, &ViewerSession::pictureChanged, this, &RemoteDesktopPage::showPicture);
    render();
    m_session->start();
}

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
    auto *layers = new QGridLayout(body);
    layers->setContentsMargins(0, 0, 0, 0);

    m_view = new RemotePictureView(body);
    connect(m_view, &RemotePictureView::resized, m_session, &ViewerSession::setViewSize);
    connect(m_view, &RemotePictureView::pointerPressed, this,
            [this](Qt::MouseButton button, QPoint at) { m_input.pointerPressed(button, at); });
    connect(m_view, &RemotePictureView::pointerMoved, this, [this](QPoint at) { m_input.pointerMoved(at); });
    connect(m_view, &RemotePictureView::pointerReleased, this,
            [this](Qt::MouseButton button, QPoint at) { m_input.pointerReleased(button, at); });
    layers->addWidget(m_view, 0, 0);

    // The waiting indicator and the overlay take only their own size, so the body around
    // them still reaches the picture underneath.
    m_waiting = buildWaiting();
    layers->addWidget(m_waiting, 0, 0, Qt::AlignCenter);
    m_overlay = buildOverlay();
    layers->addWidget(m_overlay, 0, 0, Qt::AlignCenter);
    return body;
}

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
    overlay->setStyleSheet(QStringLiteral("#statusOverlay { background: #121212; border-radius: 16px; }"));
    auto *column = new QVBoxLayout(overlay);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto *icon = new Icon(QStringLiteral("error_outline"), 48, overlay);
    icon->setColor(kErrorRed);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    m_overlayStatus = whiteLabel(QString(), Qt::white, 16, overlay);
    m_overlayStatus->setObjectName(QStringLiteral("overlayStatus"));
    m_overlayStatus->setWordWrap(true);
    m_overlayStatus->setMinimumWidth(320); // a short reason stays on one line
    m_overlayStatus->setMaximumWidth(560);
    column->addWidget(m_overlayStatus, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    m_returnButton = new ReturnButton(QStringLiteral("返回"), overlay);
    m_returnButton->setObjectName(QStringLiteral("returnButton"));
    m_returnButton->setFocusPolicy(Qt::NoFocus);
    connect(m_returnButton, &ReturnButton::clicked, this, &RemoteDesktopPage::leave);
    column->addWidget(m_returnButton, 0, Qt::AlignHCenter);
    return overlay;
}

QString RemoteDesktopPage::statusText(const ViewerSession &session)
{
    using Error = ViewerSession::Error;
    const QString reason = session.error() == Error::ConnectTimeout ? QStringLiteral("连接超时")
        : session.error() == Error::FrameTooLarge
        ? QStringLiteral("画面数据过大 (%1 字节, 上限 %2 字节)").arg(session.oversizedLength()).arg(PeerMessage::FrameBound)
        : session.errorDetail();
    switch (session.state()) {
    case ViewerSession::State::Connecting:
        return QStringLiteral("正在连接...");
    case ViewerSession::State::Failed:
        return QStringLiteral("连接失败: ") + reason;
    case ViewerSession::State::Connected:
        return QStringLiteral("已连接 %1:%2").arg(session.host()).arg(session.port());
    case ViewerSession::State::ConnectionError:
        return QStringLiteral("连接错误: ") + reason;
    case ViewerSession::State::Disconnected:
        return QStringLiteral("连接已断开");
    case ViewerSession::State::Closed:
        break;
    }
    return QString();
}

void RemoteDesktopPage::render()
{
    const QString text = statusText(*m_session);
    const QString status = text.isEmpty() ? m_bar->title() : text; // a closed session keeps its last words
    m_bar->setTitle(status);
    const int fps = m_session->fps();
    m_fpsLabel->setText(fps > 0 ? QStringLiteral("%1 FPS").arg(fps) : QString());
    m_fpsLabel->setVisible(fps > 0);

    const bool hasPicture = m_view->hasPicture();
    m_waiting->setVisible(!hasPicture);
    const bool connected = m_session->isConnected();
    m_overlayStatus->setText(status);
    m_overlay->setVisible(!connected);
    m_overlay->raise();
}

void RemoteDesktopPage::showPicture()
{
    const bool first = !m_view->hasPicture();
    m_view->setPicture(m_session->picture(), m_session->pictureSize());
    if (first)
        render();
}

void RemoteDesktopPage::leave()
{
    m_input.releaseAll();
    m_session->close();
    if (Navigator *navigator = Navigator::of(this))
        navigator->pop();
}

void RemoteDesktopPage::keyPressEvent(QKeyEvent *event)
{
    m_input.keyPressed(*event);
    event->accept();
}

void RemoteDesktopPage::keyReleaseEvent(QKeyEvent *event)
{
    m_input.keyReleased(*event);
    event->accept();
}

// Tab belongs to the remote desktop, not to moving the focus between this page's buttons.
bool RemoteDesktopPage::focusNextPrevChild(bool)
{
    return false;
}

void RemoteDesktopPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

// Keys held when the window loses the keyboard would never see their release here: they are
// released on the host now rather than left down.
void RemoteDesktopPage::focusOutEvent(QFocusEvent *event)
{
    m_input.releaseAll();
    QWidget::focusOutEvent(event);
}
