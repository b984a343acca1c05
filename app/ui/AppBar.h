#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class IconButton;

// A flat title bar: optional back control, the title at the leading edge, trailing actions.
class AppBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    explicit AppBar(const QString &title = QString(), QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    // A custom title (e.g. a brand mark) in place of the text.
    void setTitleWidget(QWidget *widget);

    bool isBackVisible() const;
    void setBackVisible(bool visible);

    // Appends a widget at the trailing edge; the bar takes ownership.
    void addAction(QWidget *action);
    // Appends an icon action by its ligature name.
    IconButton *addIconAction(const QString &iconName, const QString &toolTip);

signals:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    IconButton *m_back;
    QLabel *m_title;
    QWidget *m_titleWidget = nullptr;
    QHBoxLayout *m_actions;
};
