#pragma once

#include "ServiceResult.h"

#include <QWidget>

class CollapsibleSection;
class FilledButton;
class OutlinedField;
class QLabel;
class TextButton;

// The signed-out screen: sign in or register in one page, and the backend address in a closed
// section below. A successful submission replaces the page with the role selection screen; a
// failed one shows the reason in the app's message bar and keeps every typed text. Switching
// between the two modes keeps the texts too.
class LoginPage : public QWidget
{
    Q_OBJECT
public:
    explicit LoginPage(QWidget *parent = nullptr);

    bool isRegisterMode() const { return m_isRegister; }
    bool isLoading() const { return m_loading; }

private:
    QWidget *buildColumn();
    void setRegisterMode(bool registering);
    void setLoading(bool loading);
    void submit();
    void finishSubmission(const ServiceResult<> &result);
    void applyServerAddress();

    OutlinedField *m_account;
    OutlinedField *m_password;
    OutlinedField *m_username;
    OutlinedField *m_email;
    OutlinedField *m_server;
    QWidget *m_registrationFields;
    QLabel *m_title;
    QLabel *m_subtitle;
    FilledButton *m_submit;
    TextButton *m_modeSwitch;
    CollapsibleSection *m_serverSection;
    bool m_isRegister = false;
    bool m_loading = false;
};
