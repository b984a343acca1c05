/*
 * Shows one form that serves both signing in and registering. setRegisterMode() swaps the visible
 * fields and the texts, while the password field and the submit button are shared. submit() starts
 * a request on the account service and finishSubmission() receives its result, so the page is busy
 * from the one to the other. A good result hands over to the navigator, and a bad one ends in the
 * message bar. The server address takes a path of its own, from its field to the service through
 * applyServerAddress().
 */
#include "LoginPage.h"

#include "AuthService.h"
#include "BrandLogo.h"
#include "CollapsibleSection.h"
#include "FilledButton.h"
#include "Fonts.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "OutlinedField.h"
#include "PageDirectory.h"
#include "PageLayout.h"
#include "ServiceScope.h"
#include "TextButton.h"

#include <QCoroTask>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcLogin, "tarvo.app.login")

namespace {
constexpr int kMargin = 24;
constexpr int kMaxWidth = 400;
constexpr int kSubmitHeight = 48;
const QColor kGrey600(0x75, 0x75, 0x75);

// Gaps are measured between the visible items; a field's own top holds its floating label.
int gapBeforeField(int gap)
{
    // For a wanted gap of 14 the layout gets 14 minus the inset, and the blank top of the field
    // supplies the rest.
    return gap - OutlinedField::kTopInset;
}

QLabel *centredLabel(const QString &text, const QFont &font)
{
    // Created without a parent; the layout it is added to gives it one.
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}
} // namespace

LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent)
    , m_account(new OutlinedField(QStringLiteral("账号（用户名或邮箱）"), QStringLiteral("person")))
    , m_password(new OutlinedField(QStringLiteral("密码"), QStringLiteral("lock")))
    , m_username(new OutlinedField(QStringLiteral("用户名"), QStringLiteral("person")))
    , m_email(new OutlinedField(QStringLiteral("邮箱（可选）"), QStringLiteral("email")))
    , m_server(new OutlinedField(QStringLiteral("服务器地址")))
    , m_registrationFields(new QWidget)
    , m_title(centredLabel(QString(), Fonts::textFont(24)))
    , m_subtitle(centredLabel(QString(), Fonts::textFont(14)))
    , m_submit(new FilledButton(QString()))
    , m_modeSwitch(new TextButton(QString()))
    , m_serverSection(new CollapsibleSection(QStringLiteral("服务器设置")))
{
    setObjectName(QStringLiteral("loginPage"));
    setAutoFillBackground(true);

    m_password->setTextHidden(true);
    // The two chains, account to password and username to email to password, meet at the password
    // field, where Return submits in either mode.
    m_account->setNextField(m_password);
    m_username->setNextField(m_email);
    m_email->setNextField(m_password);
    m_server->setHint(QStringLiteral("http://127.0.0.1:8080"));
    // Without an account service the field stays empty and shows its hint.
    if (AuthService *auth = service<AuthService>())
        m_server->setText(auth->serverUrl());
    m_serverSection->setTitleFont(Fonts::textFont(13));
    m_serverSection->setTitleColor(kGrey600);
    // The field sits right under the header, with no extra gap.
    m_serverSection->contentLayout()->setContentsMargins(0, 0, 0, 0);
    m_serverSection->contentLayout()->addWidget(m_server);

    connect(m_password, &QLineEdit::returnPressed, this, &LoginPage::submit);
    connect(m_submit, &QAbstractButton::clicked, this, &LoginPage::submit);
    connect(m_modeSwitch, &QAbstractButton::clicked, this, [this] { setRegisterMode(!m_isRegister); });
    connect(m_server, &QLineEdit::returnPressed, this, &LoginPage::applyServerAddress);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageLayout::scrollArea(buildColumn()));

    // The title, subtitle and both buttons were created with empty texts; this first call fills
    // them and hides the registration fields. It runs after the column is built, so the fields
    // already have their parents when their visibility is set.
    setRegisterMode(false);
    setLoading(false);
}

QWidget *LoginPage::buildColumn()
{
    auto *column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto *items = new QVBoxLayout(column);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);

    items->addWidget(new BrandLogo(72), 0, Qt::AlignHCenter);
    items->addSpacing(16);
    QFont wordmarkFont = Fonts::textFont(22, QFont::Bold);
    wordmarkFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    items->addWidget(centredLabel(QStringLiteral("TARVO"), wordmarkFont));
    items->addSpacing(20);
    items->addWidget(m_title);
    items->addSpacing(8);
    // A widget's palette can't be edited in place, so a copy is changed and set back.
    QPalette grey = m_subtitle->palette();
    grey.setColor(QPalette::WindowText, kGrey600);
    m_subtitle->setPalette(grey);
    items->addWidget(m_subtitle);

    items->addSpacing(gapBeforeField(28));
    items->addWidget(m_account);
    // The registration fields travel together, 14 px apart like every field but the password.
    auto *registration = new QVBoxLayout(m_registrationFields);
    registration->setContentsMargins(0, 0, 0, 0);
    registration->setSpacing(gapBeforeField(14));
    registration->addWidget(m_username);
    registration->addWidget(m_email);
    // No spacing is added between the account field and this group. Just one of them is visible at
    // a time and a hidden widget takes no room in the layout, so the gaps above and below are the
    // same in both modes.
    items->addWidget(m_registrationFields);
    items->addSpacing(gapBeforeField(14));
    items->addWidget(m_password);
    items->addSpacing(20);
    m_submit->setFixedHeight(kSubmitHeight);
    items->addWidget(m_submit);
    items->addSpacing(12);
    items->addWidget(m_modeSwitch, 0, Qt::AlignHCenter);
    items->addSpacing(12);
    items->addWidget(m_serverSection);

    // The column is centred in the page, with the margin kept on every side.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With its fixed vertical policy the column keeps the height of its contents, and the spare
    // height of the page is split above and below it.
    return PageLayout::centredColumn(column, kMargin, Qt::AlignVCenter);
}

void LoginPage::setRegisterMode(bool registering)
{
    m_isRegister = registering;
    m_title->setText(registering ? QStringLiteral("注册 TARVO 账号") : QStringLiteral("登录 TARVO"));
    m_subtitle->setText(registering ? QStringLiteral("创建账号以使用远程控制")
                                    : QStringLiteral("登录以继续使用远程控制"));
    // Visibility is settled before the focus code below, because a hidden field can't take the
    // keyboard.
    m_account->setVisible(!registering);
    m_registrationFields->setVisible(registering);
    m_submit->setText(registering ? QStringLiteral("注册并登录") : QStringLiteral("登录"));
    m_modeSwitch->setText(registering ? QStringLiteral("已有账号？去登录") : QStringLiteral("没有账号？去注册"));
    // The two texts differ in width, so the layout has to ask for the button's size again.
    m_modeSwitch->updateGeometry();

    // Typing starts in the form's first field: when the page opens, and after a switch of mode,
    // which otherwise leaves the keyboard on the switch or on a field that just went away.
    OutlinedField *first = registering ? m_username : m_account;
    // The proxy covers the opening of the page: focus given to the page goes to this field. During
    // construction the page is not visible yet, so the direct setFocus() is skipped and the proxy
    // alone does the work.
    setFocusProxy(first);
    if (isVisible())
        first->setFocus(Qt::OtherFocusReason);
}

void LoginPage::setLoading(bool loading)
{
    m_loading = loading;
    m_submit->setEnabled(!loading);
    m_submit->setBusy(loading);
}

void LoginPage::submit()
{
    // Looked up before setLoading(true), so a missing service can't leave the page busy with no
    // result on its way to end it.
    AuthService *auth = service<AuthService>();
    if (!auth) {
        qCWarning(lcLogin) << "no account service; nothing submitted";
        return;
    }
    setLoading(true);
    // The password is sent exactly as typed; the names lose their surrounding blanks.
    auto request = m_isRegister
        ? auth->registerUser(m_username->text().trimmed(), m_email->text().trimmed(), m_password->text())
        : auth->login(m_account->text().trimmed(), m_password->text());
    // Bound to the page: a result that arrives after the page is gone changes nothing.
    QCoro::connect(std::move(request), this, [this](const ServiceResult<> &result) { finishSubmission(result); });
}

void LoginPage::finishSubmission(const ServiceResult<> &result)
{
    // Comes first so that each way out below, including the one with no role screen, leaves the
    // form usable again.
    setLoading(false);
    if (!result) {
        MessageBar::post(result.message());
        return;
    }
    Navigator *navigator = Navigator::of(this);
    // Both are needed: a navigator around this page and a registered maker for the role screen. If
    // either is missing, the page stays where it is although the sign-in succeeded.
    if (!navigator || !PageDirectory::instance().roleSelect) {
        qCWarning(lcLogin) << "signed in, but there is no role screen to show";
        return;
    }
    navigator->replaceTop(PageDirectory::instance().roleSelect());
}

void LoginPage::applyServerAddress()
{
    // Surrounding blanks are dropped, as for the names. Without an account service the typed
    // address just stays in the field.
    if (AuthService *auth = service<AuthService>())
        auth->setServerUrl(m_server->text().trimmed());
}
