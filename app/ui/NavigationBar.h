#pragma once

#include <QList>
#include <QWidget>

class QHBoxLayout;
class NavigationDestination;

// The bottom navigation bar: destinations of equal width, one selected at a time. Choosing one
// by pointer, Space or Enter, or by the arrow keys between them, makes it current.
class NavigationBar : public QWidget
{
    Q_OBJECT
public:
    explicit NavigationBar(QWidget *parent = nullptr);

    // Appends a destination and returns its index; the first one added is the current one.
    int addDestination(const QString &iconName, const QString &label);
    int count() const { return int(m_destinations.size()); }
    NavigationDestination *destination(int index) const;

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

signals:
    void currentChanged(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    QList<NavigationDestination *> m_destinations;
    int m_current = -1;
};
