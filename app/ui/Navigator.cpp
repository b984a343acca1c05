/*
 * Keeps a list of guarded page pointers beside a stacked layout; the last entry is the page shown.
 * Each change follows the same order: update the list, let showTop() switch the layout, focus the
 * page and emit topChanged(), and then discard what was taken off. The replaced page thus still
 * exists while topChanged() is handled.
 */
#include "Navigator.h"

#include "AppBar.h"
#include "RouteTable.h"

#include <QLoggingCategory>
#include <QStackedLayout>

Q_LOGGING_CATEGORY(lcNavigator, "tarvo.ui.navigator")

Navigator::Navigator(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QStackedLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(w))
            return navigator;
    }
    return nullptr;
}

QWidget *Navigator::top() const
{
    return m_pages.isEmpty() ? nullptr : m_pages.last().data();
}

void Navigator::push(QWidget *page)
{
    place(page);
    m_pages.append(page);
    if (m_pages.size() > 1) {
        // The page's own bar carries the way back; a page without a bar relies on pop().
        if (auto *bar = page->findChild<AppBar *>()) {
            bar->setBackVisible(true);
            connect(bar, &AppBar::backRequested, this, [this, page] {
                // Ignores a back request from a page that is no longer on top, for instance a
                // second one sent before its deferred deletion; without the test it would pop the
                // page below.
                if (top() == page)
                    pop();
            });
        }
    }
    showTop();
}

void Navigator::replaceTop(QWidget *page)
{
    if (m_pages.isEmpty()) {
        push(page);
        return;
    }
    // Taken off before the push, so that replacing the only page leaves the new one first in the
    // list and without a back control.
    QPointer<QWidget> old = m_pages.takeLast();
    push(page);
    discard(old);
}

void Navigator::clearAndShow(QWidget *page)
{
    const QList<QPointer<QWidget>> old = m_pages;
    m_pages.clear();
    push(page);
    for (const QPointer<QWidget> &p : old)
        discard(p);
}

bool Navigator::pop()
{
    if (m_pages.size() < 2)
        return false;
    QPointer<QWidget> old = m_pages.takeLast();
    // The page below is made current first, so the layout does not have to choose a replacement
    // when the old page is removed.
    showTop();
    discard(old);
    return true;
}

QWidget *Navigator::pushNamed(const QString &route)
{
    // Without a route table, each name counts as unknown.
    QWidget *page = m_routes ? m_routes->build(route) : nullptr;
    if (!page) {
        qCWarning(lcNavigator) << "cannot open route" << route;
        return nullptr;
    }
    push(page);
    return page;
}

void Navigator::place(QWidget *page)
{
    Q_ASSERT(page);
    m_layout->addWidget(page);
}

void Navigator::discard(QWidget *page)
{
    if (!page)
        return;
    m_layout->removeWidget(page);
    page->hide();
    // Deferred because the call may come from a signal handler of this very page.
    page->deleteLater();
}

void Navigator::showTop()
{
    // Pages deleted from outside leave null entries; they are dropped here.
    m_pages.removeIf([](const QPointer<QWidget> &p) { return p.isNull(); });
    if (QWidget *page = top()) {
        m_layout->setCurrentWidget(page);
        page->setFocus();
        emit topChanged(page);
    }
}
