/*
 * Holds a column of items and turns a drag, wheel turns at the top, or F5 into a refresh. An event
 * filter on the viewport, the column and each item's widgets sees the pointer first, so a drag can
 * begin on top of a button. Drag and wheel both feed setPull(), which moves the indicator; enough
 * pull leads to startRefresh(). From then on m_refreshing blocks further pulls until
 * finishRefresh() clears it and hides the indicator.
 */
#include "RefreshList.h"

#include "RefreshIndicator.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// A pointer must move this far down before the movement counts as a pull, not a click.
constexpr int kSlop = 10;
// One wheel notch is 120; two notches at the top pull the list all the way.
constexpr int kWheelTrigger = 240;
constexpr int kWheelRestMs = 400;
constexpr int kRestingTop = 16;
} // namespace

RefreshList::RefreshList(QWidget *parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_layout(new QVBoxLayout(m_column))
    , m_indicator(new RefreshIndicator(kStrokeWidth, this))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    m_column->setObjectName(QStringLiteral("refreshListColumn"));
    m_column->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_layout->setContentsMargins(16, 8, 16, 16);
    m_layout->setSpacing(8);
    // This trailing stretch keeps short lists packed at the top. It stays the layout's last entry,
    // and addItem(), clear() and count() rely on that.
    m_layout->addStretch(1);
    setWidget(m_column);
    viewport()->installEventFilter(this);
    m_column->installEventFilter(this);
    m_indicator->hide();

    m_wheelRest.setSingleShot(true);
    m_wheelRest.setInterval(kWheelRestMs);
    // Wheels send no release, so a pause of 400 ms after the last notch ends an unfinished pull. A
    // running refresh keeps its indicator.
    connect(&m_wheelRest, &QTimer::timeout, this, [this] {
        m_wheelSum = 0;
        if (!m_refreshing)
            setPull(0);
    });
}

void RefreshList::addItem(QWidget *item)
{
    m_layout->insertWidget(m_layout->count() - 1, item);
    // Shown now, not on the layout's deferred show, so it can take the focus at once.
    item->show();
    watch(item);
}

void RefreshList::clear()
{
    // Stops at one entry to spare the stretch.
    while (m_layout->count() > 1) {
        QLayoutItem *entry = m_layout->takeAt(0);
        if (QWidget *w = entry->widget()) {
            // Deletion waits for the event loop, so the widget is hidden at once, and an item may
            // have the list cleared from its own signal handler.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout entry, which is separate from the widget it wraps.
        delete entry;
    }
}

int RefreshList::count() const
{
    return m_layout->count() - 1;
}

QWidget *RefreshList::item(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_layout->itemAt(index)->widget();
}

void RefreshList::startRefresh()
{
    if (m_refreshing)
        return;
    // All state is set before the signal goes out, so a slot may call finishRefresh() straight
    // away and leave the list at rest.
    m_refreshing = true;
    m_pulling = false;
    m_pull = kTriggerDistance;
    m_indicator->setProgress(1.0);
    m_indicator->setSpinning(true);
    placeIndicator();
    emit refreshRequested();
}

void RefreshList::finishRefresh()
{
    // Cleared before setPull(0), because placeIndicator() would otherwise keep the badge at its
    // resting place.
    m_refreshing = false;
    m_indicator->setSpinning(false);
    m_wheelSum = 0;
    setPull(0);
}

bool RefreshList::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        return handlePointer(watched, event) || QScrollArea::eventFilter(watched, event);
    case QEvent::Wheel:
        // Only the viewport's wheel events count, so one that passes through several watched
        // widgets is not added twice.
        if (watched == viewport() && handleWheel(event))
            return true;
        break;
    case QEvent::ChildAdded:
        // Widgets that arrive inside an item later must report the pointer too.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            watch(child);
        break;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

bool RefreshList::handlePointer(QObject *watched, QEvent *event)
{
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Global coordinates, since press and move can reach different watched widgets, each with its
    // own origin.
    const QPoint at = mouse->globalPosition().toPoint();
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressed = mouse->button() == Qt::LeftButton;
        m_pulling = false;
        m_pressAt = at;
        return false;
    }
    if (event->type() == QEvent::MouseMove) {
        // Moves count only after a left press that was seen here and while that button is still
        // held.
        if (!m_pressed || m_refreshing || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // Measured from the press point. With the slop and half speed, 154 px of travel gives (154
        // - 10) / 2 = 72, just enough for a refresh.
        const int down = at.y() - m_pressAt.y();
        if (!m_pulling && down > kSlop && atTop()) {
            m_pulling = true;
            // The press becomes a pull: the pressed button must not click on release.
            if (auto *button = qobject_cast<QAbstractButton *>(watched))
                button->setDown(false);
        }
        // Once begun, a pull lasts until release: moving back up shrinks it to 0 but doesn't hand
        // the drag back to the item.
        if (!m_pulling)
            return false;
        // Resistance: the list follows the pointer at half its speed.
        setPull(std::max(0, (down - kSlop) / 2));
        // Swallowing the move also keeps a button from setting itself down again while the pointer
        // is over it.
        return true;
    }
    // Release: the event still reaches the widget, which no longer counts itself pressed.
    m_pressed = false;
    // The flag is cleared before release(), so the same event travelling up to a watched parent
    // can't end the pull twice.
    if (m_pulling) {
        m_pulling = false;
        release();
    }
    return false;
}

bool RefreshList::handleWheel(QEvent *event)
{
    auto *wheel = static_cast<QWheelEvent *>(event);
    const int delta = wheel->angleDelta().y();
    // Everything but an upward turn at the top is left to normal scrolling.
    if (m_refreshing || delta <= 0 || !atTop())
        return false;
    m_wheelSum += delta;
    m_wheelRest.start();
    if (m_wheelSum >= kWheelTrigger) {
        m_wheelSum = 0;
        startRefresh();
    } else {
        // One notch of 120 gives 120 * 72 / 240 = 36, half the way; the second starts the refresh.
        setPull(m_wheelSum * kTriggerDistance / kWheelTrigger);
    }
    return true;
}

void RefreshList::keyPressEvent(QKeyEvent *event)
{
    // The list has no focus policy of its own, so F5 usually gets here from a focused item that
    // ignored it.
    if (event->key() == Qt::Key_F5) {
        startRefresh();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void RefreshList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    placeIndicator();
}

void RefreshList::watch(QWidget *widget)
{
    // Covers the widget and its descendants at any depth; children added later are caught through
    // ChildAdded.
    widget->installEventFilter(this);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(this);
}

bool RefreshList::atTop() const
{
    return verticalScrollBar()->value() == verticalScrollBar()->minimum();
}

void RefreshList::setPull(int distance)
{
    m_pull = distance;
    m_indicator->setProgress(qreal(distance) / kTriggerDistance);
    placeIndicator();
}

void RefreshList::release()
{
    if (m_pull >= kTriggerDistance)
        startRefresh();
    else
        setPull(0);
}

void RefreshList::placeIndicator()
{
    const int restTop = kRestingTop;
    const int hiddenTop = -RefreshIndicator::kDiameter;
    // Slides from -40, just out of sight, to 16. A pull of 36 gives -40 + 56 * 36 / 72 = -12;
    // pulls beyond 72 stay at 16.
    const int top = m_refreshing
        ? restTop
        : hiddenTop + (restTop - hiddenTop) * std::min(m_pull, kTriggerDistance) / kTriggerDistance;
    m_indicator->move((width() - RefreshIndicator::kDiameter) / 2, top);
    m_indicator->setVisible(m_refreshing || m_pull > 0);
    m_indicator->raise();
}
