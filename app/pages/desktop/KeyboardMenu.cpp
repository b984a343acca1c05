/*
 * Fills the button's menu with key combinations and a checkable lock entry. Combinations only go
 * out as chordRequested; whoever listens does the sending. The lock is held in two places,
 * m_locked and the entry's check mark, and setLocked() is the one way to change it, whether the
 * call comes from the entry, from other code or from the event filter when the page is hidden.
 */
#include "KeyboardMenu.h"

#include "Fonts.h"
#include "IconButton.h"

#include <QAction>
#include <QEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QWidget>

Q_LOGGING_CATEGORY(lcKeyboardMenu, "tarvo.app.desktop.keyboard")

namespace {

// A glyph of the icon font as a menu entry's icon, in the menu's text colour.
QIcon glyphIcon(const QString &ligature, const QColor &colour, qreal devicePixelRatio)
{
    constexpr int kSize = 24;
    // The pixmap is sized in device pixels, 36 by 36 at a ratio of 1.5, and told its ratio before
    // painting starts, so the drawing below can keep to 24 logical units and stay sharp.
    QPixmap pixmap(QSize(kSize, kSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(Fonts::iconFont(kSize - 4));
    painter.setPen(colour);
    painter.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, ligature);
    return QIcon(pixmap);
}

} // namespace

KeyboardMenu::KeyboardMenu(IconButton *button, QWidget *grabber)
    : QObject(grabber)
    , m_button(button)
    , m_grabber(grabber)
    , m_menu(new QMenu(button))
{
    m_menu->setObjectName(QStringLiteral("keyboardMenu"));
    addChord(QStringLiteral("Ctrl+Alt+Del"), {QStringLiteral("ctrl"), QStringLiteral("alt"), QStringLiteral("delete")});
    addChord(QStringLiteral("Alt+Tab"), {QStringLiteral("alt"), QStringLiteral("tab")});
    m_menu->addSeparator();
    m_lockAction = m_menu->addAction(QStringLiteral("锁定键盘"));
    m_lockAction->setObjectName(QStringLiteral("lockKeyboard"));
    m_lockAction->setCheckable(true);
    connect(m_lockAction, &QAction::toggled, this, &KeyboardMenu::setLocked);
    connect(button, &IconButton::clicked, this, &KeyboardMenu::showMenu);
    grabber->installEventFilter(this);
}

void KeyboardMenu::addChord(const QString &text, const QStringList &keys)
{
    QAction *action = m_menu->addAction(text);
    // `keys` is captured by value, as the list passed in is gone by the time the entry is chosen.
    connect(action, &QAction::triggered, this, [this, keys] { emit chordRequested(keys); });
}

void KeyboardMenu::showMenu()
{
    // The theme may have changed since: the box takes the menu's colours as they are now.
    m_lockAction->setIcon(glyphIcon(m_locked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"),
                                    m_menu->palette().color(QPalette::Text), m_button->devicePixelRatioF()));
    // Lines up the right edges: under a button 40 wide, a menu 180 wide starts at x = -140 and
    // opens to the left.
    m_menu->popup(m_button->mapToGlobal(QPoint(m_button->width() - m_menu->sizeHint().width(), m_button->height())));
}

void KeyboardMenu::setLocked(bool locked)
{
    // Only a page on the screen can hold the keyboard.
    if (locked && (!m_grabber || !m_grabber->isVisible()))
        locked = false;
    // If this changes the check mark, toggled calls setLocked() again before the line returns.
    // That inner call does the work and the outer one then stops at the comparison below, so the
    // keyboard is grabbed and lockedChanged sent just once. A refused lock also has its check mark
    // taken back here.
    m_lockAction->setChecked(locked);
    if (m_locked == locked)
        return;
    m_locked = locked;
    if (locked)
        m_grabber->grabKeyboard();
    else
        m_grabber->releaseKeyboard();
    qCDebug(lcKeyboardMenu, "keyboard %s", locked ? "locked to the remote desktop" : "given back");
    m_button->setIconName(locked ? QStringLiteral("keyboard_hide") : QStringLiteral("keyboard"));
    m_button->setToolTip(locked ? QStringLiteral("键盘已锁定") : QStringLiteral("键盘"));
    emit lockedChanged(locked);
}

bool KeyboardMenu::eventFilter(QObject *watched, QEvent *event)
{
    // A page that is not shown keeps nobody's keyboard.
    if (watched == m_grabber && event->type() == QEvent::Hide)
        setLocked(false);
    // The event is only observed; the page still gets it.
    return QObject::eventFilter(watched, event);
}
