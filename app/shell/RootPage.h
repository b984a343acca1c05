#pragma once

#include <QWidget>

#include <functional>

class ProgressRing;
class QStackedLayout;

// The first page: a progress ring while the saved session is restored, then the login screen or
// the role selection screen as its own content, chosen by AuthService::isLoggedIn and chosen
// again on every change of the service while the gate lives.
class RootPage : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget *()>;

    RootPage(Factory loginPage, Factory roleSelectPage, QWidget *parent = nullptr);

    bool isReady() const { return m_ready; }
    // The screen the gate shows, or null while it is restoring.
    QWidget *content() const { return m_content; }

signals:
    void contentChanged(QWidget *content);

private:
    void onRestored();
    void rebuild();

    Factory m_loginPage;
    Factory m_roleSelectPage;
    QStackedLayout *m_stack;
    ProgressRing *m_ring;
    QWidget *m_content = nullptr;
    bool m_ready = false;
    bool m_showsRoleSelect = false;
};
