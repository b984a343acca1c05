#pragma once

#include <QWidget>

class AuthService;
class EntryButton;
class QLabel;
class QVBoxLayout;

// The home screen's "我的" tab: who is signed in, the device quota, the about line, the way to
// the settings screen and sign-out. It shows what the account service holds and follows it.
class AccountTab : public QWidget
{
    Q_OBJECT
public:
    explicit AccountTab(AuthService *auth, QWidget *parent = nullptr);

    // The subtitle of the quota entry for a "quota" object.
    static QString quotaText(const QJsonObject &quota);

    // Re-reads user name, e-mail and quota from the account service.
    void refresh();

signals:
    void settingsRequested();
    void logoutRequested();

private:
    QWidget *infoEntry(QWidget *leading, QLabel *title, QLabel *subtitle);

    AuthService *m_auth;
    QLabel *m_username;
    QLabel *m_email;
    QWidget *m_quotaEntry;
    QLabel *m_quota;
};
