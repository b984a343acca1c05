/*
 * Keeps a row of checkable buttons in step with one current index. Clicks and arrow keys both end
 * in setCurrentIndex(), which sets the checked states and emits currentChanged() when the index
 * differs. The bar filters its destinations' events to see the arrow keys before they do.
 */
#include "NavigationBar.h"

#include "NavigationDestination.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    setAccessibleName(QStringLiteral("导航"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout->setContentsMargins(8, 0, 8, 0);
    m_layout->setSpacing(8);
}

int NavigationBar::addDestination(const QString &iconName, const QString &label)
{
    auto *destination = new NavigationDestination(iconName, label, this);
    const int index = count();
    m_destinations.append(destination);
    // Not an exclusive button group: that would take the unchosen destinations out of the Tab
    // order. The bar keeps exactly one checked itself.
    connect(destination, &NavigationDestination::clicked, this, [this, index] { setCurrentIndex(index); });
    m_layout->addWidget(destination, 1);
    destination->installEventFilter(this);
    if (m_current < 0)
        setCurrentIndex(index);
    return index;
}

NavigationDestination *NavigationBar::destination(int index) const
{
    // value() gives null for an index out of range.
    return m_destinations.value(index);
}

void NavigationBar::setCurrentIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    // Runs even when the index is unchanged: a click toggles a checkable button, so clicking the
    // current destination has just unchecked it and this checks it again.
    for (int i = 0; i < count(); ++i)
        m_destinations[i]->setChecked(i == index);
    if (index == m_current)
        return;
    m_current = index;
    emit currentChanged(index);
}

bool NavigationBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // Left and right step between destinations, as between tabs.
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int from = int(m_destinations.indexOf(static_cast<NavigationDestination *>(watched)));
        const int step = key == Qt::Key_Right ? 1 : key == Qt::Key_Left ? -1 : 0;
        if (from >= 0 && step != 0) {
            // Adding count() keeps the sum from going negative: with 3 destinations, Left from 0
            // gives (0 - 1 + 3) % 3 = 2, and Right from 2 gives 0.
            const int to = (from + step + count()) % count();
            m_destinations[to]->setFocus(Qt::TabFocusReason);
            setCurrentIndex(to);
            // Consumed, or the button would also move the focus by its own arrow key handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NavigationBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::colors().surfaceContainer);
}
