#pragma once

#include <QColor>
#include <QWidget>

// One glyph of the Material icon font, named by its ligature ("settings", "computer").
// Without an explicit colour it takes its palette's foreground colour (setForegroundRole()).
class Icon : public QWidget
{
    Q_OBJECT
public:
    explicit Icon(const QString &name, int size = 24, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
};
