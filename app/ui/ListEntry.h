#pragma once

#include <QWidget>

class Icon;
class QAbstractButton;
class QHBoxLayout;
class QLabel;

// One row of a list in the Material 3 look: an optional leading icon, a title with an optional
// supporting line below it, and an optional trailing widget (a switch, a value text, an arrow).
// When the trailing widget is a button, a click anywhere on the row presses it, and the button
// takes the row's title as its accessible name so that it is announced by what the row says.
class ListEntry : public QWidget
{
    Q_OBJECT
public:
    explicit ListEntry(const QString &title, const QString &supporting = QString(),
                       const QString &leadingIcon = QString(), QWidget *parent = nullptr);

    QString title() const;
    QString supportingText() const;
    QWidget *trailing() const { return m_trailing; }
    // The entry takes ownership; a previous trailing widget is deleted.
    void setTrailing(QWidget *widget);
    // A trailing text in the supporting colour (the value of an information line).
    QLabel *setTrailingText(const QString &text);
    // The leading icon's colour; the text colour when not set.
    void setIconColor(const QColor &color);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QHBoxLayout *m_layout;
    Icon *m_icon = nullptr;
    QLabel *m_title;
    QLabel *m_supporting;
    QWidget *m_trailing = nullptr;
};
