/*
 * Builds the screen that greets the signed-in user and turns a click on one of two cards into a
 * device binding. A click runs selectRole, which marks the card busy and starts the service call;
 * the result comes back to finishBinding, which clears the busy state, posts a message and, on
 * success, replaces the screen. Which card shows its ring follows from m_binding and
 * m_selectedRole together, so the role must be stored before setBinding runs. The machine
 * identifier arrives by a separate asynchronous path, and its box stays hidden until then.
 * AuthService is looked up at the point of use and may be null.
 */
#include "RoleSelectPage.h"

#include "AppBar.h"
#include "AuthService.h"
#include "Avatar.h"
#include "BrandMark.h"
#include "Fonts.h"
#include "DataDirectory.h"
#include "HostAddress.h"
#include "HostIdentity.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "PageDirectory.h"
#include "PageLayout.h"
#include "RoleCard.h"
#include "ServiceScope.h"
#include "TextButton.h"

#include <QCoroTask>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcRole, "tarvo.app.role")

namespace {
constexpr int kMargin = 24;
constexpr int kCardRowMaxWidth = 600;
const QColor kGrey600(0x75, 0x75, 0x75);
const QString kHost = QStringLiteral("host");
const QString kViewer = QStringLiteral("viewer");

// Returns a label without a parent; the layout it is added to must take it over.
QLabel *greyLabel(const QString &text, int pixelSize)
{
    auto *label = new QLabel(text);
    label->setFont(Fonts::textFont(pixelSize));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kGrey600);
    label->setPalette(p);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// The identity this machine shares under, made now on its first share so that its device
// record carries it from the start; empty when there is no usable identity.
QString hostFingerprint()
{
    // Loading or creating the identity may throw. Catching that here lets selectRole go on with an
    // empty fingerprint, so a missing identity does not block the binding.
    try {
        const HostIdentity identity = HostIdentity::loadOrCreate(tarvo::dataDir());
        return identity.isValid() ? identity.fingerprintHex() : QString();
    } catch (const std::runtime_error &) {
        return {}; // sharing says so itself
    }
}
} // namespace

// The widgets that buildBody lays out have no parent until a layout there takes them in, so one
// added to this list must be placed there too, or it is neither shown with the page nor deleted
// with it.
RoleSelectPage::RoleSelectPage(QWidget *parent)
    : QWidget(parent)
    , m_avatar(new Avatar(32))
    , m_greeting(new QLabel)
    , m_idBox(new QFrame)
    , m_idText(new QLabel)
    , m_hostCard(new RoleCard(QStringLiteral("screen_share"), QStringLiteral("被控端"),
                              QStringLiteral("共享本机屏幕\n接受他人远程控制"), QColor(0xFF4CAF50)))
    , m_viewerCard(new RoleCard(QStringLiteral("desktop_windows"), QStringLiteral("主控端"),
                                QStringLiteral("远程控制其他设备\n查看并操作远程桌面"), QColor(0xFF2196F3)))
    , m_bindingText(greyLabel(QStringLiteral("正在绑定设备..."), 14))
    , m_logout(new TextButton(QStringLiteral("退出登录")))
{
    setObjectName(QStringLiteral("roleSelectPage"));
    setAutoFillBackground(true);
    m_avatar->setContentSize(24);

    auto *bar = new AppBar(QStringLiteral("选择使用方式"));
    bar->addAction(m_logout);
    connect(m_logout, &QAbstractButton::clicked, this, &RoleSelectPage::logout);
    connect(m_hostCard, &QAbstractButton::clicked, this, [this] { selectRole(kHost); });
    connect(m_viewerCard, &QAbstractButton::clicked, this, [this] { selectRole(kViewer); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(PageLayout::scrollArea(buildBody()), 1);

    if (AuthService *auth = service<AuthService>())
        connect(auth, &AuthService::changed, this, &RoleSelectPage::showUser);
    showUser();
    // No role is chosen yet, so this clears both rings and hides the binding text, which would
    // otherwise appear together with the page.
    setBinding(false);
    // After the first frame, so the screen appears before any file or process work.
    QTimer::singleShot(0, this, &RoleSelectPage::loadMachineId);
}

QWidget *RoleSelectPage::buildBody()
{
    auto *body = new QWidget;
    auto *items = new QVBoxLayout(body);
    items->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    items->setSpacing(0);
    // This stretch and the one at the end centre the content vertically while there is height to
    // spare.
    items->addStretch(1);
    items->addWidget(new BrandMark(40, 22, QStringLiteral("TARVO")), 0, Qt::AlignHCenter);
    items->addSpacing(24);
    items->addWidget(m_avatar, 0, Qt::AlignHCenter);
    items->addSpacing(12);
    m_greeting->setFont(Fonts::textFont(22));
    m_greeting->setAlignment(Qt::AlignHCenter);
    m_greeting->setObjectName(QStringLiteral("greeting"));
    items->addWidget(m_greeting);
    items->addSpacing(8);
    items->addWidget(greyLabel(QStringLiteral("选择本次使用方式"), 14));

    // The identifier box carries its own 16 px gap, so both disappear together until it loads.
    auto *idArea = new QWidget;
    auto *idAreaLayout = new QVBoxLayout(idArea);
    idAreaLayout->setContentsMargins(0, 16, 0, 0);
    m_idBox->setObjectName(QStringLiteral("machineIdBox"));
    // The selector names the box itself; a bare background rule would also apply to the labels
    // inside it.
    m_idBox->setStyleSheet(QStringLiteral("#machineIdBox { background: rgba(158, 158, 158, 31);"
                                          " border-radius: 10px; }"));
    auto *idLayout = new QVBoxLayout(m_idBox);
    idLayout->setContentsMargins(16, 10, 16, 10);
    idLayout->setSpacing(2);
    QLabel *caption = greyLabel(QStringLiteral("本机唯一识别码"), 12);
    idLayout->addWidget(caption);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_idText->setFont(mono);
    m_idText->setObjectName(QStringLiteral("machineId"));
    m_idText->setAlignment(Qt::AlignHCenter);
    m_idText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_idText->setCursor(Qt::IBeamCursor);
    idLayout->addWidget(m_idText);
    idAreaLayout->addWidget(m_idBox, 0, Qt::AlignHCenter);
    idArea->setObjectName(QStringLiteral("machineIdArea"));
    // An explicit hide outlasts the showing of the page, so the area stays away until
    // loadMachineId shows it.
    idArea->hide();
    items->addWidget(idArea);

    items->addSpacing(32);
    auto *cards = new QWidget;
    cards->setMaximumWidth(kCardRowMaxWidth);
    auto *row = new QHBoxLayout(cards);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(m_hostCard, 1);
    row->addWidget(m_viewerCard, 1);
    // Full width up to the maximum, the rest shared by the two sides.
    auto *centred = new QHBoxLayout;
    // With 952 px to share, the cards stop at 600 and each side gets about 176; with 452 px, the
    // 1:100:1 weights leave the sides only a few pixels.
    centred->addStretch(1);
    centred->addWidget(cards, 100);
    centred->addStretch(1);
    items->addLayout(centred);
    items->addSpacing(24);
    items->addWidget(m_bindingText);
    items->addStretch(1);
    return body;
}

// Runs once from the constructor and again on each AuthService::changed. With no service the name
// is empty and the greeting stands without one.
void RoleSelectPage::showUser()
{
    AuthService *auth = service<AuthService>();
    const QString name = auth ? auth->username() : QString();
    m_avatar->setLetterOf(name);
    m_greeting->setText(QStringLiteral("你好，") + name);
}

// With no service, a failed result or an empty identifier, the box stays hidden and machineId()
// stays empty; the page works without it.
void RoleSelectPage::loadMachineId()
{
    AuthService *auth = service<AuthService>();
    if (!auth)
        return;
    QCoro::connect(auth->getMachineId(), this, [this](const ServiceResult<QString> &id) {
        if (!id) {
            qCWarning(lcRole).noquote() << "machine id unavailable:" << id.message();
            return;
        }
        if (id.value().isEmpty())
            return;
        m_machineId = id.value();
        m_idText->setText(id.value());
        // The parent is the area made in buildBody, since its layout reparented the box. Showing
        // the box alone would leave it invisible inside a hidden parent.
        m_idBox->parentWidget()->show();
    });
}

// An unset m_selectedRole equals neither role, so both cards are then idle. When the second card
// is chosen during a binding, the same two comparisons move the ring to it.
void RoleSelectPage::setBinding(bool binding)
{
    m_binding = binding;
    m_hostCard->setBusy(binding && m_selectedRole == kHost);
    m_viewerCard->setBusy(binding && m_selectedRole == kViewer);
    m_bindingText->setVisible(binding);
}

void RoleSelectPage::selectRole(const QString &role)
{
    AuthService *auth = service<AuthService>();
    // A busy card ignores taps; the other card may start a binding of its own.
    if (!auth || (m_binding && m_selectedRole == role))
        return;
    // Must come before setBinding, which compares this value to decide which card is busy.
    m_selectedRole = role;
    setBinding(true);
    // Bound to the page: once logout or a finished binding has closed it, results change nothing.
    QCoro::connect(auth->bindDevice(role, role == kHost ? hostFingerprint() : QString()), this,
                   [this, role](const ServiceResult<std::optional<QString>> &result) { finishBinding(role, result); });
}

void RoleSelectPage::finishBinding(const QString &role, const ServiceResult<std::optional<QString>> &result)
{
    // Done before the result is looked at, so that after a failure the cards are idle and can be
    // clicked again.
    setBinding(false);
    if (!result) {
        MessageBar::post(result.message());
        return;
    }
    // A successful result may carry no device id; an empty string then goes into the message and
    // on to the next screen.
    const QString deviceId = result.value().value_or(QString());
    MessageBar::post(result.message() + QStringLiteral(" · 设备ID: ") + deviceId);
    Navigator *navigator = Navigator::of(this);
    const PageDirectory &pages = PageDirectory::instance();
    // Both factories are required whichever role was chosen, so the choice below can call either
    // without a further check.
    if (!navigator || !pages.host || !pages.home) {
        qCWarning(lcRole) << "bound, but there is no screen to open for" << role;
        return;
    }
    // Kept last because it takes this page off the stack.
    navigator->replaceTop(role == kHost ? pages.host(deviceId, HostAddress::kDefaultPort, {}) : pages.home(deviceId));
}

void RoleSelectPage::logout()
{
    Navigator *navigator = Navigator::of(this);
    // The call is tied to the service as its context, not to this page, which clearAndShow below
    // removes while the call may still be running.
    if (AuthService *auth = service<AuthService>()) {
        // Not awaited: the screen changes at once, the file is removed in the background.
        QCoro::connect(auth->logout(), auth, [] {});
    }
    if (navigator && PageDirectory::instance().login)
        navigator->clearAndShow(PageDirectory::instance().login());
}
