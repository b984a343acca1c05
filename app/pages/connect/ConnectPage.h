#pragma once

#include "BottomSheet.h"

#include <QPointer>
#include <QWidget>

class CheckBox;
class FilledButton;
class OutlinedField;
class TextButton;

// The connect screen: a host address and an optional password typed in, and "连接" opens the
// remote desktop page for it; "记住密码" keeps a permanent password that worked. Used as the
// home screen's second tab, pushed from a device card (whose host identity, when the account
// knows it, is shown and required), and under "/connect".
class ConnectPage : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectPage(const QString &deviceId = QString(), const QByteArray &knownFingerprint = {},
                         QWidget *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    QByteArray knownFingerprint() const { return m_knownFingerprint; }
    bool rememberPassword() const { return m_rememberPassword; }
    // The recent-connections sheet while it is open, else null.
    BottomSheet *recentSheet() const { return m_sheet; }

private:
    QWidget *buildForm();
    void connectToHost();
    void showRecentConnections();

    QString m_deviceId;
    QByteArray m_knownFingerprint;
    bool m_rememberPassword = false;
    OutlinedField *m_address;
    OutlinedField *m_password;
    CheckBox *m_remember;
    FilledButton *m_connect;
    TextButton *m_recent;
    QPointer<BottomSheet> m_sheet;
};
