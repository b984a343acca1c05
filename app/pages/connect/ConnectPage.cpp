/*
 * Shows a form for a host's address and password and opens the remote desktop page from it. The
 * constructor creates the input widgets, buildForm names them and lays them out, and signals drive
 * the rest. The connect button gathers the fields, the remember flag and any known fingerprint
 * into a RemoteTarget and pushes the page made for it; the recent button opens a bottom sheet
 * whose one entry fills in the address.
 */
#include "ConnectPage.h"

#include "AppBar.h"
#include "Avatar.h"
#include "BottomSheet.h"
#include "CheckBox.h"
#include "EntryButton.h"
#include "FilledButton.h"
#include "Fonts.h"
#include "HostAddress.h"
#include "HostIdentity.h"
#include "Icon.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "OutlinedField.h"
#include "PageDirectory.h"
#include "PageLayout.h"
#include "TextButton.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcConnect, "tarvo.pages.connect")

namespace {
const QString kLocalHost = QStringLiteral("127.0.0.1:28080");
constexpr int kFormWidth = 480;

// The 80 px rounded square with the dial-pad glyph at the top of the form.
class DialBadge : public QWidget
{
public:
    DialBadge() { setFixedSize(80, 80); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.primaryContainer);
        painter.drawRoundedRect(QRectF(rect()), 20, 20);
        painter.setPen(colors.primary);
        // The icon font turns the word dialpad into a single glyph; in a text font the word itself
        // would appear.
        painter.setFont(Fonts::iconFont(40));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("dialpad"));
    }
};
} // namespace

// The fields and buttons start without a parent; the layout in buildForm hands them to the form's
// column, which then owns them. The fingerprint must be set before buildForm runs, since the form
// shows it.
ConnectPage::ConnectPage(const QString &deviceId, const QByteArray &knownFingerprint, QWidget *parent)
    : QWidget(parent)
    , m_deviceId(deviceId)
    , m_knownFingerprint(knownFingerprint)
    , m_address(new OutlinedField(QStringLiteral("被控端地址"), QStringLiteral("computer")))
    , m_password(new OutlinedField(QStringLiteral("密码（可选）"), QStringLiteral("lock")))
    , m_remember(new CheckBox(QStringLiteral("记住密码")))
    , m_connect(new FilledButton(QStringLiteral("连接")))
    , m_recent(new TextButton(QStringLiteral("最近连接")))
{
    setObjectName(QStringLiteral("connectPage"));
    auto *bar = new AppBar(QStringLiteral("快速连接"), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(PageLayout::scrollArea(buildForm()), 1);

    // connectToHost reads this copy of the box's state, not the box itself.
    connect(m_remember, &CheckBox::toggled, this, [this](bool on) { m_rememberPassword = on; });
    connect(m_connect, &FilledButton::clicked, this, &ConnectPage::connectToHost);
    connect(m_recent, &TextButton::clicked, this, &ConnectPage::showRecentConnections);
    // Focus given to the page goes to the address field, so typing can start there.
    setFocusProxy(m_address);
}

QWidget *ConnectPage::buildForm()
{
    auto *heading = new QLabel(QStringLiteral("输入被控端地址"));
    heading->setObjectName(QStringLiteral("connectHeading"));
    heading->setFont(Fonts::textFont(22));
    auto *hint = new QLabel(QStringLiteral("格式: IP:端口 (如 127.0.0.1:28080)"));
    hint->setObjectName(QStringLiteral("connectHint"));
    hint->setFont(Fonts::textFont(14));
    hint->setStyleSheet(QStringLiteral("color: #9e9e9e;"));

    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setHint(QStringLiteral("例如：127.0.0.1:28080"));
    m_address->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_address->setNextField(m_password);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setHint(QStringLiteral("输入设备密码"));
    m_password->setTextHidden(true);
    m_remember->setObjectName(QStringLiteral("rememberPassword"));
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setIconName(QStringLiteral("play_arrow"));
    m_connect->setFixedHeight(48);
    m_recent->setObjectName(QStringLiteral("recentButton"));
    m_recent->setIconName(QStringLiteral("history"));

    auto *column = new QWidget;
    // An upper limit only: in a narrow window the column can shrink below 480.
    column->setMaximumWidth(kFormWidth);
    auto *items = new QVBoxLayout(column);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    items->addSpacing(40);
    items->addWidget(new DialBadge, 0, Qt::AlignHCenter);
    items->addSpacing(24);
    items->addWidget(heading, 0, Qt::AlignHCenter);
    items->addSpacing(8);
    items->addWidget(hint, 0, Qt::AlignHCenter);
    // Shown only for a device whose fingerprint is already known; with none, the form leaves out
    // both the label and its spacing. The same bytes go into the target in connectToHost.
    if (!m_knownFingerprint.isEmpty()) {
        auto *identity = new QLabel(
            QStringLiteral("将核对主机指纹 %1").arg(HostIdentity::displayForm(m_knownFingerprint)));
        identity->setObjectName(QStringLiteral("knownFingerprint"));
        identity->setFont(Fonts::textFont(14));
        identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
        items->addSpacing(8);
        items->addWidget(identity, 0, Qt::AlignHCenter);
    }
    items->addSpacing(32);
    items->addWidget(m_address);
    items->addSpacing(16);
    items->addWidget(m_password);
    items->addSpacing(8);
    items->addWidget(m_remember, 0, Qt::AlignLeft);
    items->addSpacing(24);
    items->addWidget(m_connect);
    items->addSpacing(16);
    items->addWidget(m_recent, 0, Qt::AlignHCenter);

    return PageLayout::centredColumn(column, 24, Qt::AlignVCenter);
}

void ConnectPage::connectToHost()
{
    // Spaces around a pasted address are dropped, and an address of spaces alone counts as empty.
    // The password below is passed on untrimmed, since spaces may belong to it.
    const QString text = m_address->text().trimmed();
    if (text.isEmpty()) {
        MessageBar::post(QStringLiteral("请输入被控端地址"));
        return;
    }
    const HostAddress address = HostAddress::parse(text);
    const PageDirectory &pages = PageDirectory::instance();
    Navigator *navigator = Navigator::of(this);
    // Calling an empty std::function would throw, so the entry is tested before use. It stays
    // empty until the application fills the directory.
    if (!navigator || !pages.remoteDesktop) {
        qCWarning(lcConnect) << "no navigator or remote desktop page to open";
        return;
    }
    // hostDeviceId stays empty, so this target is named by its typed host and port; m_deviceId is
    // the viewer's own id.
    RemoteTarget target(address.host, address.port, m_deviceId, m_password->text());
    target.rememberPassword = m_rememberPassword;
    target.knownFingerprint = m_knownFingerprint;
    navigator->push(pages.remoteDesktop(target));
}

void ConnectPage::showRecentConnections()
{
    // A click while m_sheet is still set does nothing, so sheets do not pile up.
    if (m_sheet)
        return;
    m_sheet = new BottomSheet(this);
    auto *title = new QLabel(QStringLiteral("最近连接"));
    title->setObjectName(QStringLiteral("recentTitle"));
    title->setFont(Fonts::textFont(22));
    auto *avatar = new Avatar(20);
    avatar->setIconName(QStringLiteral("computer"));
    avatar->setAccessibleName(QStringLiteral("电脑"));
    auto *entry = new EntryButton(avatar, QStringLiteral("本机被控端"), kLocalHost);
    entry->setObjectName(QStringLiteral("recentEntry"));
    connect(entry, &EntryButton::clicked, this, [this] {
        // Replaces what the field held but does not connect, which leaves time to type a password.
        m_address->setText(kLocalHost);
        if (m_sheet)
            m_sheet->dismiss();
    });
    m_sheet->contentLayout()->addWidget(title);
    m_sheet->contentLayout()->addSpacing(16);
    m_sheet->contentLayout()->addWidget(entry);
    // Opened last, once its content is in place.
    m_sheet->open();
}
