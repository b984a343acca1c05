#pragma once

#include <QWidget>

// Stands in for a screen that is not built yet: the screen's heading and a line saying so.
class PlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    PlaceholderPage(const QString &objectName, const QString &heading, QWidget *parent = nullptr);

    QString heading() const { return m_heading; }

private:
    QString m_heading;
};
