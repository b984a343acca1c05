#pragma once

#include <QScrollArea>
#include <QTimer>

class QVBoxLayout;
class RefreshIndicator;

// A vertically scrolling column of item widgets with pull-to-refresh: dragging the list down
// beyond its top (pointer drag or wheel), or F5, shows a refresh indicator and emits
// refreshRequested(). The indicator keeps turning until the owner calls finishRefresh().
class RefreshList : public QScrollArea
{
    Q_OBJECT
public:
    // How far the list must be pulled before a release starts a refresh.
    static constexpr int kTriggerDistance = 72;
    static constexpr qreal kStrokeWidth = 2.5;

    explicit RefreshList(QWidget *parent = nullptr);

    // Items are owned by the list and shown in the order added, 8 px apart.
    void addItem(QWidget *item);
    void clear();
    int count() const;
    QWidget *item(int index) const;

    bool isRefreshing() const { return m_refreshing; }
    // Shows the indicator and emits refreshRequested() unless a refresh is already running.
    void startRefresh();
    void finishRefresh();
    // How far the list is pulled right now (0 when it rests).
    int pullDistance() const { return m_pull; }

signals:
    void refreshRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void watch(QWidget *widget);
    bool atTop() const;
    bool handlePointer(QObject *watched, QEvent *event);
    bool handleWheel(QEvent *event);
    void setPull(int distance);
    void release();
    void placeIndicator();

    QWidget *m_column;
    QVBoxLayout *m_layout;
    RefreshIndicator *m_indicator;
    QTimer m_wheelRest;
    int m_pull = 0;
    bool m_refreshing = false;
    bool m_pressed = false;
    bool m_pulling = false;
    QPoint m_pressAt;
    int m_wheelSum = 0;
};
