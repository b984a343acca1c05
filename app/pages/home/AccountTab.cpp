/*
 * Builds the account page once and fills its changing texts from the account service. The
 * constructor puts an app bar above a scrolling column of entries, most of them laid out by
 * infoEntry, and then calls refresh. Name, e-mail and quota are kept as members because refresh
 * rewrites them; the other texts are set once. Clicks on settings and sign-out are only passed on
 * as signals, so whoever owns the tab has to act on them.
 */
#include "AccountTab.h"

#include "AppBar.h"
#include "AuthService.h"
#include "Avatar.h"
#include "EntryButton.h"
#include "Fonts.h"
#include "Icon.h"
#include "IconButton.h"
#include "PageLayout.h"
#include "Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QString numberText(const QJsonValue &value)
{
    // With 17 digits whole numbers up to 2^53 print in full: 1234567 stays as it is, where the
    // default six digits would give 1.23457e+06.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isString())
        return value.toString();
    // A count the backend did not send is shown as unknown rather than as a misleading 0.
    return QStringLiteral("?");
}

// The label is created without a parent; the entry it is placed in takes ownership.
QLabel *label(const QString &objectName, int pixelSize, bool secondary)
{
    auto *l = new QLabel;
    l->setObjectName(objectName);
    l->setFont(Fonts::textFont(pixelSize));
    if (secondary)
        l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QWidget *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("accountDivider"));
    line->setFixedHeight(1);
    // Without this the background role is not painted and the line stays invisible.
    line->setAutoFillBackground(true);
    line->setBackgroundRole(QPalette::Midlight);
    return line;
}

// The fixed box is larger than the 24 px glyph, so titles behind different icons start at the same
// x.
Icon *leadingIcon(const QString &name)
{
    auto *icon = new Icon(name, 24);
    icon->setFixedSize(40, 40);
    return icon;
}
} // namespace

AccountTab::AccountTab(AuthService *auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_username(label(QStringLiteral("accountName"), 16, false))
    , m_email(label(QStringLiteral("accountEmail"), 14, true))
    , m_quota(label(QStringLiteral("quotaText"), 14, true))
{
    setObjectName(QStringLiteral("accountTab"));
    auto *bar = new AppBar(QStringLiteral("我的"), this);
    IconButton *settings = bar->addIconAction(QStringLiteral("settings"), QStringLiteral("设置"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setAccessibleName(QStringLiteral("设置"));
    connect(settings, &IconButton::clicked, this, &AccountTab::settingsRequested);

    auto *avatar = new Avatar(20);
    avatar->setIconName(QStringLiteral("person"));
    avatar->setAccessibleName(QStringLiteral("头像"));
    auto *quotaTitle = label(QStringLiteral("quotaTitle"), 16, false);
    quotaTitle->setText(QStringLiteral("设备配额"));
    // The entry is kept, not just its label, so that refresh can hide icon and title along with
    // the text.
    m_quotaEntry = infoEntry(leadingIcon(QStringLiteral("devices")), quotaTitle, m_quota);

    auto *aboutTitle = label(QStringLiteral("aboutTitle"), 16, false);
    aboutTitle->setText(QStringLiteral("关于"));
    auto *aboutText = label(QStringLiteral("aboutText"), 14, true);
    aboutText->setText(QStringLiteral("TARVO Remote Control v1.1.1"));

    auto *logoutIcon = leadingIcon(QStringLiteral("logout"));
    // A colour set by hand does not change with the theme, so the connection below sets it again
    // on icon and title.
    logoutIcon->setColor(Theme::colors().error);
    auto *logout = new EntryButton(logoutIcon, QStringLiteral("退出登录"));
    logout->setObjectName(QStringLiteral("logoutEntry"));
    logout->setTitleColor(Theme::colors().error);
    connect(logout, &EntryButton::clicked, this, &AccountTab::logoutRequested);
    if (Theme *theme = Theme::current()) {
        connect(theme, &Theme::changed, this, [logout, logoutIcon] {
            logout->setTitleColor(Theme::colors().error);
            logoutIcon->setColor(Theme::colors().error);
        });
    }

    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(8, 0, 8, 16);
    column->setSpacing(0);
    column->addWidget(infoEntry(avatar, m_username, m_email));
    column->addWidget(divider());
    column->addWidget(m_quotaEntry);
    column->addWidget(divider());
    column->addWidget(infoEntry(leadingIcon(QStringLiteral("info")), aboutTitle, aboutText));
    column->addWidget(logout);
    // Takes the spare height, which keeps the entries at the top of a tall window.
    column->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(PageLayout::scrollArea(list), 1);
    // Comes last, when the labels have a parent: setVisible(true) on a widget without one would
    // open it as a window of its own.
    refresh();
}

// With used 3 and quota 10 the text is "已用 3 / 10 台"; with unlimited true it is "已用 3 台（不限）" and
// the quota value is not read.
QString AccountTab::quotaText(const QJsonObject &quota)
{
    const QString used = numberText(quota.value(QStringLiteral("used")));
    // Only a JSON true counts; a missing value, 1 or "true" leads to the form with a limit.
    if (quota.value(QStringLiteral("unlimited")) == QJsonValue(true))
        return QStringLiteral("已用 ") + used + QStringLiteral(" 台（不限）");
    return QStringLiteral("已用 ") + used + QStringLiteral(" / ") + numberText(quota.value(QStringLiteral("quota")))
        + QStringLiteral(" 台");
}

// Works without a service or a signed-in user too: the texts turn empty and the e-mail line and
// quota entry are hidden.
void AccountTab::refresh()
{
    const std::optional<QJsonObject> user = m_auth ? m_auth->user() : std::nullopt;
    m_username->setText(m_auth ? m_auth->username() : QString());
    const QJsonValue email = user ? user->value(QStringLiteral("email")) : QJsonValue();
    m_email->setText(email.isString() ? email.toString() : QString());
    // Follows the text just set, so an absent e-mail leaves no blank line under the name.
    m_email->setVisible(!m_email->text().isEmpty());
    const std::optional<QJsonObject> quota = m_auth ? m_auth->quota() : std::nullopt;
    m_quotaEntry->setVisible(quota.has_value());
    m_quota->setText(quota ? quotaText(*quota) : QString());
}

QWidget *AccountTab::infoEntry(QWidget *leading, QLabel *title, QLabel *subtitle)
{
    auto *entry = new QWidget;
    entry->setMinimumHeight(72);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    row->addWidget(leading, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // Adding the inner layout to the row also makes entry the parent of both labels.
    row->addLayout(texts, 1);
    return entry;
}
