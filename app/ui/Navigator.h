#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedLayout;
class RouteTable;

// The one page stack of the application. Only the top page is shown; pages below it keep their
// state. A page taken off the stack is deleted (later, so a handler on it may finish first).
// Every page above the first gets the back control of its AppBar.
class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);

    // The navigator that holds `widget` (the widget itself, or its nearest ancestor), or null.
    static Navigator *of(const QWidget *widget);

    void setRoutes(const RouteTable *routes) { m_routes = routes; }

    void push(QWidget *page);
    void replaceTop(QWidget *page);
    void clearAndShow(QWidget *page);
    // Removes the top page unless it is the only one; false when nothing was removed.
    bool pop();

    // Build a fresh page for a named route and push it; null when the route is unknown.
    QWidget *pushNamed(const QString &route);

    int depth() const { return int(m_pages.size()); }
    QWidget *top() const;

signals:
    void topChanged(QWidget *page);

private:
    void place(QWidget *page);
    void discard(QWidget *page);
    void showTop();

    QStackedLayout *m_layout;
    QList<QPointer<QWidget>> m_pages;
    const RouteTable *m_routes = nullptr;
};
