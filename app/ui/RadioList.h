#pragma once

#include <QWidget>

class QButtonGroup;
class QVBoxLayout;
class RadioEntry;

// A single-choice list: one RadioEntry per option, each standing for an integer value; exactly
// one is selected once a value is set. The arrow keys move the choice between entries.
class RadioList : public QWidget
{
    Q_OBJECT
public:
    explicit RadioList(QWidget *parent = nullptr);

    RadioEntry *addOption(int value, const QString &title, const QString &description = QString());

    // The selected option's value, or -1 before any is selected.
    int value() const;
    // Selects the option with `value` (nothing when there is none) without emitting valueChanged.
    void setValue(int value);
    RadioEntry *entry(int value) const;

signals:
    // The user chose another option.
    void valueChanged(int value);

private:
    QVBoxLayout *m_layout;
    QButtonGroup *m_group;
};
