/*
 * Builds the settings screen as a column of cards and connects its controls to the stores behind
 * them. The switches, the picture quality and the viewer limit are read from AppSettings while the
 * cards are built and written back as the user changes them; the server fields wait for the save
 * button and go to RelayService. Trusted hosts are read from m_trusted and marked by what m_saved
 * holds, and the list is rebuilt after a removal. The controls are loaded before their signals are
 * connected, so opening the screen does not write the stored values back.
 */
#include "SettingsPage.h"

#include "AppBar.h"
#include "AppSettings.h"
#include "Card.h"
#include "Divider.h"
#include "FilledButton.h"
#include "Fonts.h"
#include "HostIdentity.h"
#include "Icon.h"
#include "IconButton.h"
#include "ListEntry.h"
#include "MessageBar.h"
#include "OutlinedField.h"
#include "PageLayout.h"
#include "RadioList.h"
#include "RelayService.h"
#include "ServiceScope.h"
#include "Switch.h"
#include "TarvoVersion.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSettings, "tarvo.app.settings")

namespace {

// The project's version, with its build number when it has one: "1.1.1 (Build 112)".
QString versionText()
{
    const QString version = QStringLiteral(TARVO_VERSION);
    const QString build = QStringLiteral(TARVO_BUILD_NUMBER);
    return build.isEmpty() ? version : QStringLiteral("%1 (Build %2)").arg(version, build);
}

constexpr int kMargin = 16;
constexpr int kMaxWidth = 720;

// The port in `text`, or `fallback` when the text is not a whole number.
int portFrom(const QString &text, int fallback)
{
    bool ok = false;
    // An empty or partly numeric text fails as a whole: "21x" gives the fallback, not 21, while "
    // 2100 " is trimmed and gives 2100.
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : fallback;
}
} // namespace

// Both stores take their paths from the same viewer directory, so the password marks in the
// trusted list belong to the hosts listed there. The section builders create the remaining
// controls, so those pointers are null until the builders have run.
SettingsPage::SettingsPage(const QString &viewerDataDir, QWidget *parent)
    : QWidget(parent)
    , m_host(new OutlinedField(QStringLiteral("服务器地址"), QStringLiteral("dns")))
    , m_idPort(new OutlinedField(QStringLiteral("ID服务端口")))
    , m_relayPort(new OutlinedField(QStringLiteral("中继端口")))
    , m_save(new FilledButton(QStringLiteral("保存配置")))
    , m_trusted(TrustedHosts::pathIn(viewerDataDir))
    , m_saved(SavedPasswords::pathIn(viewerDataDir))
{
    setObjectName(QStringLiteral("settingsPage"));
    setAutoFillBackground(true);

    auto *list = new QWidget;
    list->setMaximumWidth(kMaxWidth);
    // Expanding lets the column take the width on offer up to kMaxWidth; with the preferred policy
    // it could stay as narrow as its content asks.
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *sections = new QVBoxLayout(list);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(16);
    sections->addWidget(buildServerSection());
    sections->addWidget(buildConnectionSection());
    sections->addWidget(buildQualitySection());
    sections->addWidget(buildTrustedHostsSection());
    sections->addWidget(buildAboutSection());
    sections->addSpacing(32); // a blank gap below the last section

    QScrollArea *scroll = PageLayout::scrollArea(PageLayout::centredColumn(list, kMargin, Qt::AlignTop));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QStringLiteral("设置")));
    layout->addWidget(scroll, 1);
}

QString SettingsPage::builtOnText()
{
    return QStringLiteral("Qt 6 与 C++20 构建");
}

// Returns a card whose content layout already holds the header row, so callers append their
// controls below it. The card has no parent until the constructor adds it to the column.
Card *SettingsPage::section(const QString &iconName, const QString &title)
{
    auto *card = new Card;
    card->contentLayout()->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *icon = new Icon(iconName, 24);
    icon->setForegroundRole(QPalette::Highlight);
    header->addWidget(icon);
    auto *label = new QLabel(title);
    label->setFont(Fonts::textFont(16, QFont::Bold));
    header->addWidget(label, 1);
    card->contentLayout()->addLayout(header);
    return card;
}

QWidget *SettingsPage::buildServerSection()
{
    Card *card = section(QStringLiteral("cloud"), QStringLiteral("服务器配置"));
    // Always the client's defaults, never what it holds now.
    m_host->setText(RelayService::defaultServerHost());
    m_idPort->setText(QString::number(RelayService::defaultServerPort));
    m_relayPort->setText(QString::number(RelayService::defaultRelayPort));
    m_idPort->setNumeric(true);
    m_relayPort->setNumeric(true);
    // Enter walks the form and ends on the save button.
    m_host->setNextField(m_idPort);
    m_idPort->setNextField(m_relayPort);
    // The chain ends on a button, so this last step takes the user from the fields to saving.
    m_relayPort->setNextField(m_save);
    card->contentLayout()->addWidget(m_host);
    auto *ports = new QHBoxLayout;
    ports->setSpacing(12);
    ports->addWidget(m_idPort, 1);
    ports->addWidget(m_relayPort, 1);
    card->contentLayout()->addLayout(ports);
    m_save->setIconName(QStringLiteral("save"));
    connect(m_save, &QAbstractButton::clicked, this, &SettingsPage::saveServerConfig);
    card->contentLayout()->addWidget(m_save);
    return card;
}

// The returned switch is on but not yet connected to anything. The caller sets the stored value
// first and connects afterwards.
Switch *SettingsPage::addSwitchEntry(Card *card, const QString &title, const QString &description)
{
    auto *entry = new ListEntry(title, description);
    entry->layout()->setContentsMargins(0, 4, 0, 4);
    auto *toggle = new Switch;
    toggle->setChecked(true);
    entry->setTrailing(toggle);
    card->contentLayout()->addWidget(entry);
    return toggle;
}

QWidget *SettingsPage::buildConnectionSection()
{
    Card *card = section(QStringLiteral("lan"), QStringLiteral("连接设置"));
    m_p2p = addSwitchEntry(card, QStringLiteral("启用 P2P 直连"), QStringLiteral("优先尝试点对点连接，延迟更低"));
    // Kept at once: the next connection to a device of the account follows it.
    m_p2p->setChecked(AppSettings().p2pEnabled());
    // Connected after setChecked, since loading a stored "off" into a switch that starts on emits
    // toggled and would write the setting straight back. The other two switches follow the same
    // order.
    connect(m_p2p, &QAbstractButton::toggled, this, [](bool on) { AppSettings().setP2pEnabled(on); });
    card->contentLayout()->addWidget(new Divider);
    m_clipboardSync = addSwitchEntry(card, QStringLiteral("剪贴板同步"),
                                     QStringLiteral("在本地和远程之间同步剪贴板内容"));
    // Kept at once: sessions running on either side follow it from their next clipboard change.
    m_clipboardSync->setChecked(AppSettings().clipboardSyncEnabled());
    connect(m_clipboardSync, &QAbstractButton::toggled, this,
            [](bool on) { AppSettings().setClipboardSyncEnabled(on); });
    card->contentLayout()->addWidget(new Divider);
    m_fileTransfer = addSwitchEntry(card, QStringLiteral("文件传输"), QStringLiteral("允许拖拽传输文件"));
    // Kept at once: sessions on either side follow it from the next file offered.
    m_fileTransfer->setChecked(AppSettings().fileTransferEnabled());
    connect(m_fileTransfer, &QAbstractButton::toggled, this,
            [](bool on) { AppSettings().setFileTransferEnabled(on); });
    card->contentLayout()->addWidget(new Divider);
    card->contentLayout()->addWidget(buildMaxViewersEntry());
    return card;
}

// Kept at once, and taken up by a sharing host when its screen shows again.
QWidget *SettingsPage::buildMaxViewersEntry()
{
    auto *entry = new ListEntry(
        QStringLiteral("最多同时接入"),
        QStringLiteral("本机共享屏幕时，同时连接的主控端上限 (1–%1)").arg(AppSettings::kMaxViewersLimit));
    entry->layout()->setContentsMargins(0, 4, 0, 4);
    m_maxViewers = new OutlinedField(QString());
    m_maxViewers->setObjectName(QStringLiteral("maxViewersField"));
    m_maxViewers->setAccessibleName(QStringLiteral("最多同时接入"));
    m_maxViewers->setNumeric(true);
    m_maxViewers->setFixedWidth(96);
    m_maxViewers->setText(QString::number(AppSettings().maxViewers()));
    // editingFinished comes on Enter and when the field loses focus, so a half-typed number is not
    // stored with each key press.
    connect(m_maxViewers, &QLineEdit::editingFinished, this, &SettingsPage::saveMaxViewers);
    entry->setTrailing(m_maxViewers);
    return entry;
}

// Takes the typed limit into AppSettings or puts the stored one back. With 3 stored, typing 5
// saves it and posts a message, an empty field posts the allowed range and shows 3 again, and
// leaving 3 as it is does nothing.
void SettingsPage::saveMaxViewers()
{
    AppSettings settings;
    bool ok = false;
    const int count = m_maxViewers->text().trimmed().toInt(&ok);
    // Leaving the field without a change also ends editing; returning here keeps that from posting
    // a message. Text that does not parse gives 0, which differs from any limit in the allowed
    // range and so goes on to the refusal below.
    if (count == settings.maxViewers())
        return;
    // The setter is tried only for text that parsed, and its false result means that the value was
    // not accepted.
    if (!ok || !settings.setMaxViewers(count)) {
        MessageBar::post(QStringLiteral("最多同时接入须为 1 到 %1 之间的数字").arg(AppSettings::kMaxViewersLimit));
        // Setting the text from code does not emit editingFinished, so this does not call the
        // method again.
        m_maxViewers->setText(QString::number(settings.maxViewers()));
        return;
    }
    MessageBar::post(QStringLiteral("已保存：最多同时接入 %1 个主控端").arg(count));
}

QWidget *SettingsPage::buildQualitySection()
{
    Card *card = section(QStringLiteral("high_quality"), QStringLiteral("画面质量"));
    m_quality = new RadioList;
    // The first argument is the level handed to setQualityLevel and matched by setValue. Changing
    // these numbers would change the meaning of levels already stored.
    m_quality->addOption(1, QStringLiteral("低画质"), QStringLiteral("节省带宽，适合网络较差的环境"));
    m_quality->addOption(2, QStringLiteral("标准画质"), QStringLiteral("平衡画质与性能（推荐）"));
    m_quality->addOption(3, QStringLiteral("高画质"), QStringLiteral("最佳画面效果，带宽占用较高"));
    m_quality->addOption(4, QStringLiteral("最高画质"), QStringLiteral("无损画面，适合局域网环境"));
    m_quality->setValue(AppSettings().qualityLevel());
    // Connected after setValue so that showing the stored level does not count as a choice by the
    // user.
    connect(m_quality, &RadioList::valueChanged, this, [](int level) { AppSettings().setQualityLevel(level); });
    card->contentLayout()->addWidget(m_quality);
    return card;
}

// The hosts this viewer trusts, each with its fingerprint; removing one means the next
// connection to it asks again, as on a first contact, with no remembered password.
QWidget *SettingsPage::buildTrustedHostsSection()
{
    Card *card = section(QStringLiteral("verified_user"), QStringLiteral("受信任的主机"));
    // Must exist before refreshTrustedHosts, which empties and fills it. It is a layout of its own
    // so that a refresh leaves the card's header alone.
    m_trustedList = new QVBoxLayout;
    m_trustedList->setSpacing(0);
    card->contentLayout()->addLayout(m_trustedList);
    refreshTrustedHosts();
    return card;
}

// Rebuilds the list from the store. It deletes the old rows at once, so it must not run directly
// from a signal of a button inside one of them; forgetTrustedHost queues it for that reason.
void SettingsPage::refreshTrustedHosts()
{
    while (QLayoutItem *item = m_trustedList->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted; deleting the item alone
        // would leave the old row on the card.
        delete item->widget();
        delete item;
    }
    const QList<TrustedHosts::Entry> entries = m_trusted.entries();
    if (entries.isEmpty()) {
        auto *none = new ListEntry(QStringLiteral("尚无受信任的主机"),
                                   QStringLiteral("首次连接一台主机并核对指纹后，它会出现在这里"));
        none->setObjectName(QStringLiteral("noTrustedHosts"));
        none->layout()->setContentsMargins(0, 4, 0, 4);
        m_trustedList->addWidget(none);
        return;
    }
    for (const TrustedHosts::Entry &host : entries) {
        QString details = QStringLiteral("指纹 ") + HostIdentity::displayForm(host.fingerprint);
        // Passwords are looked up by fingerprint, not by address, so two rows for the same host at
        // different addresses both carry the mark.
        if (m_saved.contains(host.fingerprint))
            details += QStringLiteral(" · 已记住密码");
        auto *entry = new ListEntry(host.address, details);
        entry->setObjectName(QStringLiteral("trustedHost"));
        entry->layout()->setContentsMargins(0, 4, 0, 4);
        auto *remove = new IconButton(QStringLiteral("delete"));
        remove->setObjectName(QStringLiteral("removeTrustedHost"));
        remove->setToolTip(QStringLiteral("移除"));
        remove->setAccessibleName(QStringLiteral("移除 %1").arg(host.address));
        // The entry is captured by value because the list it comes from is gone when the button is
        // clicked.
        connect(remove, &IconButton::clicked, this, [this, host] { forgetTrustedHost(host); });
        entry->setTrailing(remove);
        m_trustedList->addWidget(entry);
    }
}

void SettingsPage::forgetTrustedHost(const TrustedHosts::Entry &host)
{
    // Removed before the remaining entries are read; otherwise this entry would match its own
    // fingerprint below and the password would be kept.
    m_trusted.forget(host.address);
    // The same host may still be trusted at another address, with its password.
    const QList<TrustedHosts::Entry> left = m_trusted.entries();
    // With one fingerprint listed at two addresses, removing the first keeps the password and
    // removing the second drops it.
    if (std::none_of(left.begin(), left.end(),
                     [&](const TrustedHosts::Entry &other) { return other.fingerprint == host.fingerprint; }))
        m_saved.forget(host.fingerprint);
    // The call comes from the clicked signal of a button in the row to be deleted, and `host`
    // lives in that connection's lambda. Queuing lets the signal finish before the refresh
    // destroys both.
    QMetaObject::invokeMethod(this, &SettingsPage::refreshTrustedHosts, Qt::QueuedConnection);
}

QWidget *SettingsPage::buildAboutSection()
{
    Card *card = section(QStringLiteral("info"), QStringLiteral("关于"));
    const struct
    {
        const char *icon;
        QString title;
        QString value;
    } lines[] = {
        {"apps", QStringLiteral("应用名称"), QStringLiteral("TARVO Remote Control")},
        {"new_releases", QStringLiteral("版本"), versionText()},
        {"gavel", QStringLiteral("开源协议"), QStringLiteral("AGPL-3.0")},
        {"code", QStringLiteral("基于"), builtOnText()},
    };
    for (const auto &line : lines) {
        // The description is left empty; the value goes to the trailing side of the row instead.
        auto *entry = new ListEntry(line.title, QString(), QString::fromLatin1(line.icon));
        entry->layout()->setContentsMargins(0, 0, 0, 0);
        entry->setMinimumHeight(48);
        entry->setTrailingText(line.value);
        card->contentLayout()->addWidget(entry);
    }
    return card;
}

// This and the three getters below read the controls, not AppSettings. They rely on the
// constructor having built the sections that create those controls.
bool SettingsPage::p2pEnabled() const
{
    return m_p2p->isChecked();
}

bool SettingsPage::clipboardSyncEnabled() const
{
    return m_clipboardSync->isChecked();
}

bool SettingsPage::fileTransferEnabled() const
{
    return m_fileTransfer->isChecked();
}

int SettingsPage::qualityLevel() const
{
    return m_quality->value();
}

// Passes the trimmed address and both ports on in one call. A port that does not parse is replaced
// by its default and does not stop the save.
void SettingsPage::saveServerConfig()
{
    const QString host = m_host->text().trimmed();
    const int port = portFrom(m_idPort->text(), RelayService::defaultServerPort);
    const int relayPort = portFrom(m_relayPort->text(), RelayService::defaultRelayPort);
    RelayService *relay = service<RelayService>();
    // Returns before the message bar is reached, so the user is not told of a save that did not
    // happen.
    if (!relay) {
        qCWarning(lcSettings) << "no rendezvous client; server settings not saved";
        return;
    }
    relay->configureServer(host, port, relayPort);
    MessageBar::post(QStringLiteral("服务器配置已保存"));
}
