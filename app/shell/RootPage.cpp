#include "RootPage.h"

#include "AuthService.h"
#include "ProgressRing.h"
#include "ServiceScope.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QStackedLayout>

Q_LOGGING_CATEGORY(lcGate, "tarvo.app.gate")

RootPage::RootPage(Factory loginPage, Factory roleSelectPage, QWidget *parent)
    : QWidget(parent)
    , m_loginPage(std::move(loginPage))
    , m_roleSelectPage(std::move(roleSelectPage))
    , m_stack(new QStackedLayout(this))
    , m_ring(new ProgressRing)
{
    setObjectName(QStringLiteral("rootPage"));
    auto *restoring = new QWidget;
    auto *centre = new QGridLayout(restoring);
    centre->addWidget(m_ring, 0, 0, Qt::AlignCenter);
    m_stack->addWidget(restoring);

    AuthService *auth = service<AuthService>();
    if (!auth) {
        qCWarning(lcGate) << "no account service registered; showing the login screen";
        onRestored();
        return;
    }
    // Bound to this page: a restore that completes after the gate is gone changes nothing.
    QCoro::connect(auth->restoreSession(), this, [this] { onRestored(); });
}

void RootPage::onRestored()
{
    m_ready = true;
    if (AuthService *auth = service<AuthService>())
        connect(auth, &AuthService::changed, this, &RootPage::rebuild);
    rebuild();
}

void RootPage::rebuild()
{
    if (!m_ready)
        return;
    AuthService *auth = service<AuthService>();
    const bool loggedIn = auth && auth->isLoggedIn();
    // The screen is only replaced when the choice changes, so a notification that leaves the
    // choice as it was keeps whatever the user has typed.
    if (m_content && loggedIn == m_showsRoleSelect)
        return;
    QWidget *next = loggedIn ? m_roleSelectPage() : m_loginPage();
    QWidget *previous = m_content;
    m_content = next;
    m_showsRoleSelect = loggedIn;
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (previous) {
        m_stack->removeWidget(previous);
        previous->deleteLater();
    }
    qCDebug(lcGate) << "gate shows" << next->objectName();
    emit contentChanged(next);
}
