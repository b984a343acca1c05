/*
 * Builds the host screen once in buildLayout and from then on renders it: refresh, refreshAccess
 * and refreshRelay read the session, its server and the relay service anew and rewrite the
 * widgets. Clicks travel the other way, to those same objects, and the screen follows when their
 * change signals come back, not in the click handlers. buildLayout has to run before the first
 * refresh, because the refresh methods write through widget pointers that it fills in. The first
 * paint starts the session through event, and a later show of the page applies the settings again.
 */
#include "HostPage.h"

#include "AppBar.h"
#include "AuthService.h"
#include "BrandMark.h"
#include "Card.h"
#include "ClipboardBridge.h"
#include "FilledButton.h"
#include "Fonts.h"
#include "HostAccess.h"
#include "HostSession.h"
#include "Icon.h"
#include "IconButton.h"
#include "MessageBar.h"
#include "OutlinedField.h"
#include "Navigator.h"
#include "PageDirectory.h"
#include "PreviewCard.h"
#include "RelayService.h"
#include "ServiceScope.h"
#include "SharingServer.h"
#include "StateEmblem.h"
#include "TransferBoard.h"
#include "TransferPanel.h"
#include "Switch.h"
#include "TextButton.h"
#include "Theme.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The widest the column of cards may grow; buildLayout shares out what a wider window leaves over.
constexpr int kBodyWidth = 480;

// Green and red that keep their contrast on the light and on the dark surface.
QColor openLockColor()
{
    // The brightness is read on each call, so refresh picks the right shade after the theme has
    // changed.
    return Theme::colors().brightness == Brightness::Dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x2E, 0x7D, 0x32);
}

QColor closedLockColor()
{
    return Theme::colors().brightness == Brightness::Dark ? QColor(0xEF, 0x9A, 0x9A) : QColor(0xC6, 0x28, 0x28);
}

// The grey comes from a palette role and not from a fixed colour, so these labels follow a palette
// change without being set again.
QLabel *greyLabel(const QString &text, int size, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Fonts::textFont(size));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// The session is created first and m_server is taken from it. Members are initialised in the order
// the class declares them, so m_session has to stay declared before m_server. The session is a
// child of the page and is destroyed with it.
HostPage::HostPage(const QString &deviceId, int port, const QString &runPassword, QWidget *parent)
    : QWidget(parent)
    , m_deviceId(deviceId)
    , m_session(new HostSession(deviceId, port, service<AuthService>(), service<RelayService>(), this))
    , m_server(m_session->server())
    , m_relay(service<RelayService>())
{
    setObjectName(QStringLiteral("hostPage"));
    setAutoFillBackground(true);
    // An empty password means none was given and is skipped without a warning. A refused one is
    // only logged: the page still opens, with the access code and any saved password as before.
    if (!runPassword.isEmpty() && !m_session->access()->setRunPassword(runPassword))
        qWarning("the password given for this run is too short and is not accepted");
    // Must come before the connections and the refresh calls below, which need the widgets to
    // exist.
    buildLayout();
    connect(m_session->access(), &HostAccess::codeChanged, this, &HostPage::refreshAccess);
    connect(m_session->access(), &HostAccess::refusedAttemptsChanged, this, &HostPage::refreshAccess);
    connect(m_session, &HostSession::started, this, &HostPage::started);
    connect(m_session->clipboard(), &ClipboardBridge::tooLarge, this,
            [] { MessageBar::post(QStringLiteral("剪贴板内容超过 1 MiB，未同步")); });
    // refresh ends by calling refreshAccess, so a change in the server also renews the code, the
    // fingerprint and the password line.
    connect(m_server, &SharingServer::changed, this, &HostPage::refresh);
    // The relay service may be absent. refreshRelay and onRelayButton make the same test, and the
    // page then shows itself as not registered.
    if (m_relay)
        connect(m_relay, &RelayService::changed, this, &HostPage::refreshRelay);
    // Icon colours are set as plain values, so they have to be given again when the theme changes;
    // refresh does that for the lock, the badge and the preview icon.
    if (Theme *theme = Theme::current())
        connect(theme, &Theme::changed, this, &HostPage::refresh);
    // No change signal need have come yet, so the texts left empty by buildLayout are filled in
    // here.
    refresh();
    refreshRelay();
}

HostPage::~HostPage() = default;

bool HostPage::hasStarted() const
{
    return m_session->hasStarted();
}

HostPresence *HostPage::presence() const
{
    return m_session->presence();
}

// Picks the line in order of weight. An error of a stopped server wins, then the sharing and
// viewer texts; whatever leaves the switch by a break goes on to the stopped text and last to the
// state of the core. For example, a stopped server without an error that was never stopped by hand
// and whose core is ready gives the text for an initialised core.
QString HostPage::statusText(const SharingServer &server)
{
    const QString address = server.localIp() + QLatin1Char(':') + QString::number(server.port());
    switch (server.state()) {
    case SharingServer::State::Stopped:
        if (server.error() == SharingServer::Error::ListenFailed)
            return QStringLiteral("TCP 服务启动失败: ") + server.errorDetail();
        if (server.error() == SharingServer::Error::NoIdentity)
            return QStringLiteral("无法加载主机证书: ") + server.errorDetail();
        break;
    // Starting has no text of its own: the line keeps describing the last stop or the core until
    // the server is up.
    case SharingServer::State::Starting:
        break;
    case SharingServer::State::Sharing:
        // Once there have been viewers, the line shows the current local address and port; before
        // that it shows sharedAddress and tells whether there is a picture.
        if (server.hadViewers())
            return QStringLiteral("正在共享 ") + address;
        return QStringLiteral("共享中 ") + server.sharedAddress()
            + (server.hasPicture() ? QString() : QStringLiteral(" (无画面)"));
    case SharingServer::State::Serving:
        return QStringLiteral("有控制端接入 (%1)").arg(server.viewerCount());
    }
    if (server.wasStopped())
        return QStringLiteral("已停止共享");
    switch (server.coreStatus()) {
    case SharingServer::CoreStatus::Ready:
        return QStringLiteral("核心已初始化");
    case SharingServer::CoreStatus::Failed:
        return QStringLiteral("核心初始化失败");
    // Nothing is known of the core yet, so the line falls through to the "not started" text.
    case SharingServer::CoreStatus::Unknown:
        break;
    }
    return QStringLiteral("未启动");
}

// Creates the widgets and their connections, from the title bar down to the preview card. Labels
// and buttons whose text depends on state are made empty here and filled in by the refresh
// methods, so a new one needs a line in one of those too.
void HostPage::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_bar = new AppBar(QString(), this);
    m_bar->setTitleWidget(new BrandMark(26, 18, QStringLiteral("TARVO 被控端"), m_bar));
    // The icon and the empty tooltip are placeholders until refreshRelay sets both at the end of
    // the constructor.
    m_relayButton = m_bar->addIconAction(QStringLiteral("cloud_off"), QString());
    m_relayButton->setObjectName(QStringLiteral("hostRelayButton"));
    connect(m_relayButton, &IconButton::clicked, this, &HostPage::onRelayButton);
    IconButton *sendButton = m_bar->addIconAction(QStringLiteral("upload_file"), QStringLiteral("发送文件"));
    sendButton->setObjectName(QStringLiteral("hostSendFileButton"));
    sendButton->setAccessibleName(QStringLiteral("发送文件"));
    connect(sendButton, &IconButton::clicked, this, &HostPage::chooseFiles);
    // The only way to the rendezvous settings from a host that was opened without the home screen.
    IconButton *settings = m_bar->addIconAction(QStringLiteral("settings"), QStringLiteral("设置"));
    settings->setObjectName(QStringLiteral("hostSettingsButton"));
    settings->setAccessibleName(QStringLiteral("设置"));
    connect(settings, &IconButton::clicked, this, &HostPage::openSettings);
    column->addWidget(m_bar);

    // The grid has a single cell that holds both the scroll area and the transfer panel, which
    // lets the panel lie over the content instead of taking room from it.
    auto *layers = new QGridLayout;
    layers->setContentsMargins(0, 0, 0, 0);
    column->addLayout(layers, 1);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the body follow the width of the viewport; without it the stretches below would have no
    // spare width to share out.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    layers->addWidget(scroll, 0, 0);
    // Created after the scroll area, its sibling, and therefore stacked above it. Creating it
    // earlier would put it underneath.
    m_transfers = new TransferPanel(m_session->transfers(), this);
    layers->addWidget(m_transfers, 0, 0, Qt::AlignRight | Qt::AlignBottom);

    auto *body = new QWidget(scroll);
    body->setAutoFillBackground(false);
    scroll->setWidget(body);
    auto *outer = new QHBoxLayout(body);
    outer->addStretch(1);
    auto *content = new QWidget(body);
    // The column takes four of six parts of the width until it reaches the cap. Leaving margins
    // aside, a body 600 wide is split 100, 400, 100; at 720 the column reaches 480, and at 900 it
    // stays there with 210 on either side.
    content->setMaximumWidth(kBodyWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addWidget(content, 4);
    outer->addStretch(1);

    auto *items = new QVBoxLayout(content);
    items->setContentsMargins(24, 24, 24, 24);
    items->setSpacing(12);
    // Together with the stretch at the end this centres the column vertically in a tall window.
    // When the content is taller than the window both shrink to nothing and the area scrolls.
    items->addStretch(1);

    m_emblem = new StateEmblem(content);
    m_emblem->setObjectName(QStringLiteral("hostEmblem"));
    items->addWidget(m_emblem, 0, Qt::AlignHCenter);
    items->addSpacing(8);

    m_headline = new QLabel(content);
    m_headline->setObjectName(QStringLiteral("hostHeadline"));
    m_headline->setFont(Fonts::textFont(24, QFont::Bold));
    m_headline->setAlignment(Qt::AlignHCenter);
    items->addWidget(m_headline);

    m_status = greyLabel(QString(), 15, content);
    m_status->setObjectName(QStringLiteral("hostStatus"));
    m_status->setAlignment(Qt::AlignHCenter);
    m_status->setWordWrap(true);
    items->addWidget(m_status);

    m_rate = greyLabel(QString(), 12, content);
    m_rate->setObjectName(QStringLiteral("hostRate"));
    m_rate->setAlignment(Qt::AlignHCenter);
    items->addWidget(m_rate);

    items->addSpacing(8);
    items->addWidget(buildDeviceCard());
    items->addWidget(buildCodeCard());

    // Has no label yet: refresh gives it the start or the stop text and icon according to the
    // server.
    m_mainButton = new FilledButton(QString(), content);
    m_mainButton->setObjectName(QStringLiteral("hostMainButton"));
    m_mainButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_mainButton, &FilledButton::clicked, this, &HostPage::onMainButton);
    items->addSpacing(4);
    items->addWidget(m_mainButton);
    items->addSpacing(4);

    items->addWidget(buildAccessCard());
    m_previewCard = new PreviewCard(m_session->presence(), content);
    items->addWidget(m_previewCard);
    items->addStretch(1);
}

// Both conditions are tested before the dialog opens, so that nobody picks files that could not be
// sent anyway. The switch for transfers comes first, because with transfers off the lack of a
// viewer is not what the user has to change.
void HostPage::chooseFiles()
{
    if (!TransferBoard::isOn()) {
        MessageBar::post(QStringLiteral("文件传输已关闭，可在设置中开启"));
        return;
    }
    if (!m_session->transfers()->hasLinks()) {
        MessageBar::post(QStringLiteral("没有已连接的主控端"));
        return;
    }
    const QStringList paths = QFileDialog::getOpenFileNames(this, QStringLiteral("发送文件"));
    // An empty list means the dialog was cancelled and passes without a message. A result of 0
    // from send means that none of the chosen files was taken.
    if (!paths.isEmpty() && m_session->transfers()->send(paths) == 0)
        MessageBar::post(QStringLiteral("无法读取要发送的文件"));
}

// The id is written once, here, as it does not change during the life of the page. The address
// line stays empty until refresh, which runs again when the server reports a new address.
QWidget *HostPage::buildDeviceCard()
{
    // Has no parent at first; adding the returned card to the layout in buildLayout gives it one,
    // and with it an owner. The code and access cards work the same way.
    auto *card = new Card;
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    card->contentLayout()->addLayout(row);
    m_badge = new Icon(QStringLiteral("badge"), 32, card);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    lines->addWidget(greyLabel(QStringLiteral("设备 ID"), 12, card));

    const bool bound = !m_deviceId.isEmpty();
    m_deviceLabel = new QLabel(bound ? m_deviceId : QStringLiteral("未绑定"), card);
    m_deviceLabel->setObjectName(QStringLiteral("hostDeviceId"));
    QFont mono(QStringLiteral("monospace"));
    // Where no family of the name above is installed, the hint makes the font matching look for
    // another fixed-width face.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(18);
    mono.setBold(true);
    m_deviceLabel->setFont(mono);
    m_deviceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(m_deviceLabel);

    m_address = greyLabel(QString(), 12, card);
    m_address->setObjectName(QStringLiteral("hostAddress"));
    lines->addWidget(m_address);
    return card;
}

// The code, the fingerprint and the count of refusals are left empty here and written by
// refreshAccess. The password row is added to the card's own layout, below the row with the code,
// so it spans the width under the copy and renew buttons.
QWidget *HostPage::buildCodeCard()
{
    auto *card = new Card;
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    card->contentLayout()->addLayout(row);
    auto *key = new Icon(QStringLiteral("key"), 32, card);
    key->setColor(Theme::colors().primary);
    row->addWidget(key, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    lines->addWidget(greyLabel(QStringLiteral("访问码 (一次有效)"), 12, card));
    m_code = new QLabel(card);
    m_code->setObjectName(QStringLiteral("hostAccessCode"));
    // The text face, not a monospace one: its letters are the ones people (and screen readers
    // of text) tell apart best.
    QFont large = Fonts::textFont(30, QFont::Bold);
    large.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    m_code->setFont(large);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(m_code);
    m_fingerprint = greyLabel(QString(), 12, card);
    m_fingerprint->setObjectName(QStringLiteral("hostFingerprint"));
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(m_fingerprint);
    m_refused = greyLabel(QString(), 12, card);
    m_refused->setObjectName(QStringLiteral("hostRefusedAttempts"));
    lines->addWidget(m_refused);

    auto *copy = new IconButton(QStringLiteral("content_copy"), card);
    copy->setObjectName(QStringLiteral("hostCopyCode"));
    copy->setToolTip(QStringLiteral("复制访问码"));
    copy->setAccessibleName(QStringLiteral("复制访问码"));
    // The code is read at the moment of the click, so after a renewal the new one is copied and
    // not the one shown when the card was built.
    connect(copy, &IconButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_session->access()->code()); });
    row->addWidget(copy, 0, Qt::AlignVCenter);
    auto *renew = new IconButton(QStringLiteral("refresh"), card);
    renew->setObjectName(QStringLiteral("hostRenewCode"));
    renew->setToolTip(QStringLiteral("更换访问码"));
    renew->setAccessibleName(QStringLiteral("更换访问码"));
    // Goes straight to the access object; its codeChanged signal then leads to refreshAccess,
    // which shows the new code.
    connect(renew, &IconButton::clicked, m_session->access(), &HostAccess::renewCode);
    row->addWidget(renew, 0, Qt::AlignVCenter);
    card->contentLayout()->addWidget(buildPasswordRow(card));
    return card;
}

// The permanent password, for access without anyone at this screen: typed once, kept only as
// an Argon2id value; the field never shows one that is set.
QWidget *HostPage::buildPasswordRow(QWidget *card)
{
    auto *box = new QWidget(card);
    auto *lines = new QVBoxLayout(box);
    // The left margin of 48 is the key icon's 32 plus the row spacing of 16, which lines this
    // block up with the text beside the icon. Change it together with those two.
    lines->setContentsMargins(48, 8, 0, 0);
    lines->setSpacing(8);
    m_passwordState = greyLabel(QString(), 12, box);
    m_passwordState->setObjectName(QStringLiteral("hostPasswordState"));
    lines->addWidget(m_passwordState);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    lines->addLayout(row);
    // The number in this label is written out, while the message in savePassword takes it from
    // kMinimumLength. A change of that constant has to be made here by hand.
    m_passwordField = new OutlinedField(QStringLiteral("固定密码 (至少 8 个字符)"), QStringLiteral("password"), box);
    m_passwordField->setObjectName(QStringLiteral("hostPasswordField"));
    m_passwordField->setTextHidden(true);
    // The Enter key and the save button share one slot, so both go through the same checks.
    connect(m_passwordField, &QLineEdit::returnPressed, this, &HostPage::savePassword);
    row->addWidget(m_passwordField, 1);
    m_passwordSave = new TextButton(QStringLiteral("保存"), box);
    m_passwordSave->setObjectName(QStringLiteral("hostPasswordSave"));
    connect(m_passwordSave, &TextButton::clicked, this, &HostPage::savePassword);
    row->addWidget(m_passwordSave, 0, Qt::AlignVCenter);
    m_passwordClear = new TextButton(QStringLiteral("清除"), box);
    m_passwordClear->setObjectName(QStringLiteral("hostPasswordClear"));
    connect(m_passwordClear, &TextButton::clicked, this, &HostPage::clearPassword);
    row->addWidget(m_passwordClear, 0, Qt::AlignVCenter);
    // This connection is what updates the state line and the clear button, since savePassword and
    // clearPassword do not touch them.
    connect(m_session->access(), &HostAccess::passwordChanged, this, &HostPage::refreshAccess);
    return box;
}

// Hands the text to the access object, which does the checking, and turns its answer into a
// message.
void HostPage::savePassword()
{
    const QString password = m_passwordField->text();
    switch (m_session->access()->setPassword(password)) {
    case PermanentPassword::Error::None:
        // The field is emptied only on success; after a failure the text stays, so that it can be
        // corrected or tried again.
        m_passwordField->clear();
        MessageBar::post(QStringLiteral("固定密码已保存"));
        return;
    case PermanentPassword::Error::TooShort:
        MessageBar::post(QStringLiteral("固定密码至少 %1 个字符").arg(PermanentPassword::kMinimumLength));
        return;
    // Takes in the remaining errors, which the user is told of in one general message.
    default:
        MessageBar::post(QStringLiteral("固定密码保存失败"));
        return;
    }
}

// Only a failure is announced. After a success the state line and the vanishing button show the
// result, through passwordChanged.
void HostPage::clearPassword()
{
    if (m_session->access()->clearPassword() != PermanentPassword::Error::None)
        MessageBar::post(QStringLiteral("固定密码清除失败"));
}

// Rewrites the whole access part whichever signal called it, so it keeps no record of what changed
// and may be called at any time after buildLayout.
void HostPage::refreshAccess()
{
    HostAccess *access = m_session->access();
    m_code->setText(access->code());
    const QByteArray fingerprint = m_server->identity().fingerprint();
    m_fingerprint->setText(
        fingerprint.isEmpty() ? QString() : QStringLiteral("主机指纹 ") + HostIdentity::displayForm(fingerprint));
    // As long as the identity has no fingerprint the label is hidden, so that it leaves no empty
    // line in the card.
    m_fingerprint->setVisible(!fingerprint.isEmpty());
    const int refused = access->refusedAttempts();
    m_refused->setText(QStringLiteral("已拒绝 %1 次尝试").arg(refused));
    // The count appears with the first refusal; at 0 the line is hidden.
    m_refused->setVisible(refused > 0);
    const bool hasPassword = access->hasPassword();
    m_passwordState->setText(hasPassword ? QStringLiteral("已设置固定密码，可无人值守接入")
                                         : QStringLiteral("未设置固定密码：仅可用访问码接入"));
    // Clearing is offered only when there is a password to clear.
    m_passwordClear->setVisible(hasPassword);
}

QWidget *HostPage::buildAccessCard()
{
    auto *card = new Card;
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    card->contentLayout()->addLayout(row);

    m_accessIcon = new Icon(QStringLiteral("lock_open"), 28, card);
    m_accessIcon->setObjectName(QStringLiteral("hostAccessIcon"));
    row->addWidget(m_accessIcon, 0, Qt::AlignVCenter);

    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    auto *title = new QLabel(QStringLiteral("接受接入请求"), card);
    title->setFont(Fonts::textFont(16, QFont::Medium));
    lines->addWidget(title);
    m_accessSubtitle = greyLabel(QString(), 12, card);
    m_accessSubtitle->setObjectName(QStringLiteral("hostAccessSubtitle"));
    lines->addWidget(m_accessSubtitle);

    m_accessSwitch = new Switch(card);
    m_accessSwitch->setObjectName(QStringLiteral("hostAccessSwitch"));
    m_accessSwitch->setText(QStringLiteral("接受接入请求"));
    // Set before the connection below, so that showing the present state is not passed on to the
    // server as a choice.
    m_accessSwitch->setChecked(m_server->allowControl());
    // The switch and the server follow each other. A click calls setAllowControl, whose changed
    // signal leads to refresh, and refresh then finds the switch already right and leaves it
    // alone.
    connect(m_accessSwitch, &Switch::toggled, m_server, &SharingServer::setAllowControl);
    row->addWidget(m_accessSwitch, 0, Qt::AlignVCenter);
    return card;
}

bool HostPage::event(QEvent *event)
{
    // The base class goes first, so the paint has been carried out before the start is queued
    // below.
    const bool handled = QWidget::event(event);
    // The start sequence follows the first paint, on the next turn of the event loop, so that
    // the screen is up before any of it runs.
    if (event->type() == QEvent::Paint && !m_painted) {
        // Paint events keep coming for as long as the page is visible; the flag lets only the
        // first one queue the start.
        m_painted = true;
        QTimer::singleShot(0, m_session, &HostSession::start);
    }
    // Back from the settings screen: what was changed there holds from now on.
    if (event->type() == QEvent::Show && m_session->hasStarted())
        m_session->applySettings();
    return handled;
}

// Derives every text, icon and colour it sets from the present state and remembers nothing, so
// repeated calls give the same screen. It serves both the server's changes and a change of theme.
void HostPage::refresh()
{
    const bool sharing = m_server->isSharing();
    m_emblem->setSharing(sharing);
    m_headline->setText(sharing ? QStringLiteral("正在共享屏幕") : QStringLiteral("等待远程连接"));
    m_status->setText(statusText(*m_server));
    m_rate->setText(QStringLiteral("采集帧率: %1 FPS").arg(m_server->fps()));
    // Hidden at 0, which also covers the time before a first rate has been worked out.
    m_rate->setVisible(sharing && m_server->fps() > 0);
    m_address->setText(QStringLiteral("本机地址 %1:%2").arg(m_server->localIp()).arg(m_server->port()));
    m_mainButton->setText(sharing ? QStringLiteral("停止共享") : QStringLiteral("开始共享"));
    m_mainButton->setIconName(sharing ? QStringLiteral("stop") : QStringLiteral("play_arrow"));

    const bool allow = m_server->allowControl();
    m_accessIcon->setName(allow ? QStringLiteral("lock_open") : QStringLiteral("lock"));
    m_accessIcon->setColor(allow ? openLockColor() : closedLockColor());
    m_badge->setColor(Theme::colors().primary);
    m_accessSubtitle->setText(allow ? QStringLiteral("允许控制端发起连接") : QStringLiteral("已拒绝所有接入请求"));
    // The comparison keeps the switch untouched while it already agrees. When the setting was
    // changed elsewhere the switch is moved, and a toggled signal from that ends in
    // setAllowControl, which ignores a value it already has.
    if (m_accessSwitch->isChecked() != allow)
        m_accessSwitch->setChecked(allow);
    // The preview card does not listen to the theme itself and relies on this call for its
    // colours.
    m_previewCard->refresh();
    refreshAccess();
}

// An absent relay service counts as not registered. The label serves as tooltip and accessible
// name alike, so the two cannot drift apart.
void HostPage::refreshRelay()
{
    const bool registered = m_relay && m_relay->isRegistered();
    m_relayButton->setIconName(registered ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"));
    const QString label = registered ? QStringLiteral("已注册到 ID 服务器") : QStringLiteral("注册到 ID 服务器");
    m_relayButton->setToolTip(label);
    m_relayButton->setAccessibleName(label);
}

// Asks the server at the time of the click instead of trusting the label. The new text comes
// through changed and refresh.
void HostPage::onMainButton()
{
    if (m_server->isSharing())
        m_server->stopSharing();
    else
        m_server->startSharing();
}

void HostPage::openSettings()
{
    Navigator *navigator = Navigator::of(this);
    const auto &settingsPage = PageDirectory::instance().settings;
    // Either may be missing, the navigator when the page is not inside one and the settings entry
    // when none has been registered; the click then does nothing. On the way back, the Show branch
    // of event applies what was changed.
    if (navigator && settingsPage)
        navigator->push(settingsPage());
}

// Only ever connects: when the host is registered already, a click has no effect. The icon changes
// later, when the service reports its new state to refreshRelay.
void HostPage::onRelayButton()
{
    if (m_relay && !m_relay->isRegistered())
        m_relay->connectToServer();
}
