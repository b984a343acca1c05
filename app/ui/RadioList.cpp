/*
 * Stacks radio rows and lets an exclusive button group hold the selection, using each option's
 * value as its button id.
 */
#include "RadioList.h"

#include "RadioEntry.h"

#include <QButtonGroup>
#include <QSignalBlocker>
#include <QVBoxLayout>

RadioList::RadioList(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_group(new QButtonGroup(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_group->setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so setValue() doesn't reach this.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { emit valueChanged(id); });
}

RadioEntry *RadioList::addOption(int value, const QString &title, const QString &description)
{
    auto *entry = new RadioEntry(title, description, this);
    // Values should be unique and not -1, for which QButtonGroup picks an id of its own.
    m_group->addButton(entry, value);
    m_layout->addWidget(entry);
    return entry;
}

int RadioList::value() const
{
    return m_group->checkedId();
}

void RadioList::setValue(int value)
{
    if (QAbstractButton *button = m_group->button(value)) {
        const QSignalBlocker quiet(m_group);
        button->setChecked(true);
    }
}

RadioEntry *RadioList::entry(int value) const
{
    return static_cast<RadioEntry *>(m_group->button(value));
}
