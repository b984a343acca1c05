/*
 * Paints a clickable card as a vertical stack: icon circle, title, description and, at the foot,
 * an arrow or a progress ring. bottomY() computes where that foot starts, and the size hint, the
 * ring's position and the painted arrow all rely on it. setBusy() swaps the arrow for the ring,
 * which is a child widget, while everything else is drawn in paintEvent().
 */
#include "RoleCard.h"

#include "ColorMath.h"
#include "Fonts.h"
#include "KeyboardFocus.h"
#include "KitAccessibility.h"
#include "ProgressRing.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadding = 20;
constexpr qreal kRadius = 16;
constexpr int kCircle = 64;
constexpr int kIcon = 32;
constexpr int kTitlePx = 16;
constexpr int kDescriptionPx = 12;
constexpr qreal kLineHeight = 1.5;
constexpr int kRing = 20;
constexpr int kArrow = 24;
const QColor kGrey600(0x75, 0x75, 0x75);

int descriptionLineHeight()
{
    return qRound(kDescriptionPx * kLineHeight);
}

int titleHeight()
{
    // Measured from the font in use rather than fixed, so the layout follows the font's real
    // height.
    return QFontMetrics(Fonts::textFont(kTitlePx, QFont::Medium)).height();
}
} // namespace

RoleCard::RoleCard(const QString &iconName, const QString &title, const QString &description, const QColor &accent,
                   QWidget *parent)
    : KitButton(parent)
    , m_iconName(iconName)
    , m_description(description)
    , m_accent(accent)
    , m_ring(new ProgressRing(this))
{
    KitAccessibility::registerButtonRole("RoleCard", QAccessible::Button);
    KitAccessibility::install();
    setText(title);
    // Read out as one line; the painted text keeps its line break.
    setAccessibleDescription(QString(description).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_ring->setObjectName(QStringLiteral("roleCardRing"));
    m_ring->setFixedSize(kRing, kRing);
    m_ring->setStrokeWidth(2);
    m_ring->setColor(accent);
    m_ring->hide();
}

void RoleCard::setBusy(bool busy)
{
    m_busy = busy;
    m_ring->setVisible(busy);
    // The ring shows and hides itself as a child, but the arrow is painted by the card and needs
    // this repaint to go or return.
    update();
}

int RoleCard::bottomY() const
{
    // With a title height of 20 this is 20 + 64 + 16 + 20 + 8 + 36 + 16 = 180. Two description
    // lines are counted even when there is one, so cards keep equal heights.
    return kPadding + kCircle + 16 + titleHeight() + 8 + 2 * descriptionLineHeight() + 16;
}

QSize RoleCard::sizeHint() const
{
    return {220, bottomY() + kArrow + kPadding};
}

QSize RoleCard::minimumSizeHint() const
{
    // The card may get narrower than its hint but not lower, since the stack has a fixed height.
    return {150, sizeHint().height()};
}

void RoleCard::resizeEvent(QResizeEvent *event)
{
    // Centres the ring in the arrow's 24 px square: 2 px below bottomY(), and at x = 100 for a
    // width of 220.
    m_ring->move((width() - kRing) / 2, bottomY() + (kArrow - kRing) / 2);
    QAbstractButton::resizeEvent(event);
}

void RoleCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels and inside the widget, where it
    // isn't clipped.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);

    painter.fillPath(shape, palette().color(QPalette::AlternateBase));
    if (isEnabled() && (underMouse() || showsKeyboardFocus(this) || isDown()))
        painter.fillPath(shape, withAlpha(m_accent, isDown() || showsKeyboardFocus(this) ? 0.12 : 0.06));
    painter.setPen(QPen(withAlpha(m_accent, 0.3), 1));
    painter.drawPath(shape);

    const qreal centreX = width() / 2.0;
    const QRectF circle(centreX - kCircle / 2.0, kPadding, kCircle, kCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(m_accent, 0.1));
    painter.drawEllipse(circle);
    painter.setPen(m_accent);
    painter.setFont(Fonts::iconFont(kIcon));
    painter.drawText(circle, Qt::AlignCenter, m_iconName);

    // From here y repeats the sums of bottomY(); a changed gap has to be changed in both.
    int y = kPadding + kCircle + 16;
    const QRect inner = rect().adjusted(kPadding, 0, -kPadding, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(Fonts::textFont(kTitlePx, QFont::Medium));
    painter.drawText(QRect(inner.left(), y, inner.width(), titleHeight()), Qt::AlignCenter, text());
    y += titleHeight() + 8;

    painter.setPen(kGrey600);
    painter.setFont(Fonts::textFont(kDescriptionPx));
    // Each line is shortened on its own instead of wrapping, which keeps the text within the
    // height reserved for it.
    for (const QString &line : m_description.split(QLatin1Char('\n'))) {
        painter.drawText(QRect(inner.left(), y, inner.width(), descriptionLineHeight()), Qt::AlignCenter,
                         painter.fontMetrics().elidedText(line, Qt::ElideRight, inner.width()));
        y += descriptionLineHeight();
    }

    if (!m_busy) {
        painter.setPen(m_accent);
        painter.setFont(Fonts::iconFont(kArrow));
        painter.drawText(QRectF(centreX - kArrow / 2.0, bottomY(), kArrow, kArrow), Qt::AlignCenter,
                         QStringLiteral("arrow_forward"));
    }
}

void RoleCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Unlike click(), this shows the card pressed for a moment before the click, so the
        // keyboard gives the same feedback as the mouse.
        animateClick();
        return;
    }
    KitButton::keyPressEvent(event);
}
