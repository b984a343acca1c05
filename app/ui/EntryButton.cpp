/*
 * Lays out a leading widget and two labels inside a single button. The children ignore the mouse,
 * so hover and clicks reach the button, whose own painting is just the tint behind them. The title
 * is also kept as the button's text, and the subtitle as its accessible description.
 */
#include "EntryButton.h"

#include "Fonts.h"
#include "KitAccessibility.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

EntryButton::EntryButton(QWidget *leading, const QString &title, const QString &subtitle, QWidget *parent)
    : KitButton(parent)
    , m_leading(leading)
    , m_title(new QLabel(title))
    , m_subtitle(new QLabel(subtitle))
{
    static const bool accessible = [] {
        KitAccessibility::install();
        KitAccessibility::registerButtonRole("EntryButton", QAccessible::Button);
        return true;
    }();
    Q_UNUSED(accessible);
    // Never painted by paintEvent(); it serves title() and gives assistive technology the name.
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(16);
    // The leading widget may be null. Otherwise the layout makes it a child of the button, which
    // then owns it.
    if (leading) {
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(leading, 0, Qt::AlignVCenter);
    }
    // Labels inside a button would take its button-text role (white on the primary fill).
    m_title->setForegroundRole(QPalette::WindowText);
    m_title->setFont(Fonts::textFont(16));
    m_title->setObjectName(QStringLiteral("entryTitle"));
    m_subtitle->setFont(Fonts::textFont(14));
    m_subtitle->setObjectName(QStringLiteral("entrySubtitle"));
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    // A hidden label takes no room in the layout, so a lone title is centred vertically.
    m_subtitle->setVisible(!subtitle.isEmpty());
    for (QLabel *label : {m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    layout->addLayout(texts, 1);
    setAccessibleDescription(subtitle);
}

QString EntryButton::subtitle() const
{
    return m_subtitle->text();
}

// Keeps the label, its visibility and the accessible description in step, as the constructor first
// set them. updateGeometry() is needed because the height hint depends on the subtitle.
void EntryButton::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
    updateGeometry();
}

void EntryButton::setTitleColor(const QColor &color)
{
    // Starts from the label's current palette, so just the role it draws with changes.
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, color);
    m_title->setPalette(p);
}

QSize EntryButton::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    // 56 px is the floor for one line and 72 px with a visible subtitle; taller content wins, so a
    // content height of 80 stays 80.
    return {content.width(), std::max(content.height(), m_subtitle->isVisible() ? 72 : 56)};
}

QSize EntryButton::minimumSizeHint() const
{
    // The width may shrink to the layout's minimum, but the height stays at the hint.
    return {layout()->minimumSize().width(), sizeHint().height()};
}

void EntryButton::paintEvent(QPaintEvent *)
{
    // At rest nothing is painted here; the labels and the leading widget draw themselves as
    // children.
    if (!(underMouse() || isDown() || hasFocus()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor layer = Theme::colors().onSurface;
    layer.setAlphaF(isDown() || hasFocus() ? 0.12f : 0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layer);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}
