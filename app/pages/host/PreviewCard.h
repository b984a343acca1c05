#pragma once

#include <QWidget>

class HostPresence;
class Icon;
class QLabel;
class Switch;

// The host screen's card for the user's consent to previews ("设备预览"): while on, a sharing
// host shows the account's other clients a small picture of its screen when they look; off,
// nothing of the screen is uploaded and the backend forgets what it held. The choice is saved.
class PreviewCard : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewCard(HostPresence *presence, QWidget *parent = nullptr);

    Switch *previewSwitch() const { return m_switch; }
    // Follows the theme and the presence's consent.
    void refresh();

private:
    void setEnabledByUser(bool enabled);

    HostPresence *m_presence;
    Icon *m_icon;
    QLabel *m_subtitle;
    Switch *m_switch;
};
