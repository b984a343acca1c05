#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class IconButton;
class QAction;
class QMenu;
class QWidget;

// The keyboard button of the remote desktop page's title bar and its menu: the key combinations
// the viewer's own desktop would take for itself ("Ctrl+Alt+Del", "Alt+Tab"), sent to the host
// as a whole, and "锁定键盘". While the keyboard is locked, the page holds it for the whole
// display, so that the desktop's own shortcuts (Alt+Tab, the system key) reach the host instead
// of switching away from the viewer. The lock ends when the page is hidden and is given up with
// the same menu entry; the pointer stays free, so the menu can always be reached.
class KeyboardMenu : public QObject
{
    Q_OBJECT
public:
    // `button` opens the menu; `grabber` is the widget that takes the keyboard while locked.
    KeyboardMenu(IconButton *button, QWidget *grabber);

    QMenu *menu() const { return m_menu; }
    bool isLocked() const { return m_locked; }
    void setLocked(bool locked);

signals:
    // Keys to press in order and release in reverse, by their input event names.
    void chordRequested(const QStringList &keys);
    void lockedChanged(bool locked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addChord(const QString &text, const QStringList &keys);
    void showMenu();

    IconButton *m_button;
    QPointer<QWidget> m_grabber;
    QMenu *m_menu;
    QAction *m_lockAction;
    bool m_locked = false;
};
