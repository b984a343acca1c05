/*
 * Lays out a title bar in one row: back button, title, a stretch, then a nested row of actions.
 * The stretch pushes the actions to the trailing edge, however many are added. The back button
 * only forwards its click as backRequested, so whoever owns the bar decides what going back means.
 */
#include "AppBar.h"

#include "Fonts.h"
#include "IconButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

AppBar::AppBar(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
    , m_back(new IconButton(QStringLiteral("arrow_back"), this))
    , m_title(new QLabel(title, this))
    , m_actions(new QHBoxLayout)
{
    setFixedHeight(kHeight);
    // The vertical margins leave 64 - 8 - 8 = 48 px for the controls.
    m_layout->setContentsMargins(4, 8, 12, 8);
    m_layout->setSpacing(4);

    m_back->setToolTip(QStringLiteral("返回"));
    m_back->setObjectName(QStringLiteral("appBarBack"));
    m_back->hide();
    connect(m_back, &IconButton::clicked, this, &AppBar::backRequested);

    m_title->setFont(Fonts::textFont(22));
    m_title->setObjectName(QStringLiteral("appBarTitle"));
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);

    m_actions->setSpacing(4);
    m_layout->addWidget(m_back);
    m_layout->addSpacing(12);
    m_layout->addWidget(m_title);
    m_layout->addStretch(1);
    m_layout->addLayout(m_actions);
}

QString AppBar::title() const
{
    return m_title->text();
}

void AppBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

void AppBar::setTitleWidget(QWidget *widget)
{
    // A replaced custom title is deleted here, so callers must not keep using it. Passing null
    // removes it and shows the text again.
    delete m_titleWidget;
    m_titleWidget = widget;
    m_title->setVisible(widget == nullptr);
    // The hidden label keeps its place in the row and marks the spot: with back at index 0, the
    // spacing at 1 and the label at 2, the widget goes in at 3, before the stretch.
    if (widget)
        m_layout->insertWidget(m_layout->indexOf(m_title) + 1, widget);
}

bool AppBar::isBackVisible() const
{
    // isHidden() reflects the button's own setting; isVisible() would also be false while the bar
    // itself is not on screen.
    return !m_back->isHidden();
}

void AppBar::setBackVisible(bool visible)
{
    m_back->setVisible(visible);
}

void AppBar::addAction(QWidget *action)
{
    m_actions->addWidget(action);
}

IconButton *AppBar::addIconAction(const QString &iconName, const QString &toolTip)
{
    auto *button = new IconButton(iconName, this);
    button->setToolTip(toolTip);
    addAction(button);
    return button;
}

void AppBar::paintEvent(QPaintEvent *)
{
    // Flat: the surface colour, no shadow and no divider.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}
