#pragma once

#include "ServiceResult.h"

#include <QWidget>

#include <optional>

class Avatar;
class QFrame;
class QLabel;
class RoleCard;
class TextButton;

// The first screen of a signed-in user: a greeting, this computer's identifier, and the two
// roles. Choosing one binds the computer to the account and replaces this screen with the host
// screen or the home screen for the device id the backend gave. The title bar offers logout,
// which leaves only the login screen on the stack.
class RoleSelectPage : public QWidget
{
    Q_OBJECT
public:
    explicit RoleSelectPage(QWidget *parent = nullptr);

    bool isBinding() const { return m_binding; }
    std::optional<QString> selectedRole() const { return m_selectedRole; }
    QString machineId() const { return m_machineId; }

private:
    QWidget *buildBody();
    void showUser();
    void loadMachineId();
    void selectRole(const QString &role);
    void finishBinding(const QString &role, const ServiceResult<std::optional<QString>> &result);
    void setBinding(bool binding);
    void logout();

    Avatar *m_avatar;
    QLabel *m_greeting;
    QFrame *m_idBox;
    QLabel *m_idText;
    RoleCard *m_hostCard;
    RoleCard *m_viewerCard;
    QLabel *m_bindingText;
    TextButton *m_logout;

    bool m_binding = false;
    std::optional<QString> m_selectedRole;
    QString m_machineId;
};
