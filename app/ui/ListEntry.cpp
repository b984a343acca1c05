/*
 * Builds a list row from a horizontal layout: an optional icon, a column with the two labels that
 * takes the spare width, and one trailing widget that setTrailing() swaps. The row handles the
 * mouse itself: a left release inside it clicks a trailing button that is enabled, then emits
 * clicked().
 */
#include "ListEntry.h"

#include "Fonts.h"
#include "Icon.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

ListEntry::ListEntry(const QString &title, const QString &supporting, const QString &leadingIcon, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_title(new QLabel(title))
    , m_supporting(new QLabel(supporting))
{
    m_layout->setContentsMargins(16, 8, 16, 8);
    m_layout->setSpacing(16);
    // One text line gets 56, two get 72. This is a minimum, so a supporting text that wraps can
    // still make the row taller.
    setMinimumHeight(supporting.isEmpty() ? 56 : 72);

    if (!leadingIcon.isEmpty()) {
        m_icon = new Icon(leadingIcon, 24);
        m_layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    }

    m_title->setFont(Fonts::textFont(16));
    m_title->setObjectName(QStringLiteral("listEntryTitle"));
    m_supporting->setFont(Fonts::textFont(14));
    m_supporting->setObjectName(QStringLiteral("listEntrySupporting"));
    m_supporting->setWordWrap(true);
    m_supporting->setForegroundRole(QPalette::PlaceholderText);
    // An empty supporting label is hidden, not left out: the layout skips it, and supportingText()
    // can still read it.
    m_supporting->setVisible(!supporting.isEmpty());

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_supporting);
    m_layout->addLayout(texts, 1);
}

QString ListEntry::title() const
{
    return m_title->text();
}

QString ListEntry::supportingText() const
{
    return m_supporting->text();
}

void ListEntry::setTrailing(QWidget *widget)
{
    delete m_trailing;
    m_trailing = widget;
    if (!widget)
        return;
    m_layout->addWidget(widget, 0, Qt::AlignVCenter);
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        // Only empty names are filled in, so one the caller gave the button before this call
        // stays.
        if (button->accessibleName().isEmpty())
            button->setAccessibleName(title());
        if (button->accessibleDescription().isEmpty())
            button->setAccessibleDescription(supportingText());
        setCursor(Qt::PointingHandCursor);
    }
}

QLabel *ListEntry::setTrailingText(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(Fonts::textFont(14));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QStringLiteral("listEntryValue"));
    setTrailing(label);
    return label;
}

void ListEntry::setIconColor(const QColor &color)
{
    if (m_icon)
        m_icon->setColor(color);
}

void ListEntry::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press makes the row the mouse grabber, so the release arrives here; QWidget's
    // default would pass the press on to the parent.
    event->accept();
}

void ListEntry::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the row before letting go cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // A disabled button is not clicked, yet clicked() is still emitted.
    if (auto *button = qobject_cast<QAbstractButton *>(m_trailing); button && button->isEnabled())
        button->click();
    emit clicked();
}
