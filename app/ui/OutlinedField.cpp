/*
 * Draws its own outline, icon and label, then lets QLineEdit paint the text and cursor on top. One
 * number, m_floatProgress, runs from 0 (label resting in the box) to 1 (label in the top outline),
 * and the label's size, its position and the gap in the outline are all computed from it. Changes
 * of text, focus and hint go through followFloatState(), which picks the target and animates
 * towards it, or jumps there while the field is not visible.
 */
#include "OutlinedField.h"

#include "ColorMath.h"
#include "Fonts.h"
#include "KitAccessibility.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kSidePadding = 16;
constexpr int kIconLeft = 12;
constexpr int kIconSize = 24;
constexpr int kIconTextGap = 16;
constexpr qreal kRadius = 4;
constexpr qreal kRestingLabelPx = 16;
constexpr qreal kFloatingLabelPx = 12;
constexpr int kNotchPadding = 4;
constexpr int kFloatMs = 150;
} // namespace

OutlinedField::OutlinedField(const QString &label, const QString &leadingIcon, QWidget *parent)
    : QLineEdit(parent)
    , m_icon(leadingIcon)
{
    KitAccessibility::install();
    setObjectName(QStringLiteral("outlinedField"));
    setFrame(false);
    setFont(Fonts::textFont(16));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The outline is painted here; the stock line edit look of the application style is dropped.
    setStyleSheet(QStringLiteral("OutlinedField { background: transparent; border: none; padding: 0;"
                                 " lineedit-password-character: 8226; }"));
    setLabel(label);
    updateMargins();

    m_float.setDuration(kFloatMs);
    m_float.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the progress and repaints; paintDecoration() reads the stored
    // value, not the animation.
    connect(&m_float, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_floatProgress = v.toReal();
        update();
    });
    connect(this, &QLineEdit::textChanged, this, &OutlinedField::followFloatState);
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // The pointer is guarded, so it turns null if the next field is deleted, and Enter then
        // moves no focus.
        if (m_next)
            m_next->setFocus(Qt::TabFocusReason);
    });
}

void OutlinedField::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    update();
}

void OutlinedField::setLeadingIcon(const QString &iconName)
{
    m_icon = iconName;
    updateMargins();
    update();
}

void OutlinedField::setHint(const QString &hint)
{
    m_hint = hint;
    // The placeholder is set there, so a hint given while the label already floats shows at once.
    followFloatState();
}

void OutlinedField::setTextHidden(bool hidden)
{
    setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

bool OutlinedField::isNumeric() const
{
    return inputMethodHints().testFlag(Qt::ImhPreferNumbers);
}

void OutlinedField::setNumeric(bool numeric)
{
    // Changes one flag in the existing set, so other input hints on the field survive.
    Qt::InputMethodHints hints = inputMethodHints();
    hints.setFlag(Qt::ImhPreferNumbers, numeric);
    setInputMethodHints(hints);
}

bool OutlinedField::isLabelFloating() const
{
    return hasFocus() || !text().isEmpty();
}

QSize OutlinedField::sizeHint() const
{
    return {280, kTopInset + kBoxHeight};
}

QSize OutlinedField::minimumSizeHint() const
{
    return {120, kTopInset + kBoxHeight};
}

void OutlinedField::updateMargins()
{
    // With an icon the text starts at 12 + 24 + 16 = 52, without one at 16. paintDecoration()
    // reads this margin back as the resting label's x, so label and typed text line up.
    const int left = m_icon.isEmpty() ? kSidePadding : kIconLeft + kIconSize + kIconTextGap;
    // The top margin matches the space above the outline, so the text is centred in the box and
    // not in the whole widget.
    setTextMargins(left, kTopInset, kSidePadding, 0);
}

void OutlinedField::followFloatState()
{
    const bool floating = isLabelFloating();
    // The hint would collide with the resting label, so it is only offered above an empty field.
    setPlaceholderText(floating ? m_hint : QString());
    const qreal target = floating ? 1.0 : 0.0;
    // Already on the way to this target: let it finish, or typing would restart the animation with
    // each character. The + 1 on both sides is needed because qFuzzyCompare() does not work for
    // comparisons with 0.
    if (qFuzzyCompare(m_float.endValue().toReal() + 1, target + 1) && m_float.state() == QAbstractAnimation::Running)
        return;
    m_float.stop();
    // Nobody can see the movement, so a field filled before it is shown opens with its label
    // already floating.
    if (!isVisible()) {
        m_floatProgress = target;
        update();
        return;
    }
    // Starts from where the label is now: if focus leaves at 0.6, it travels back from 0.6 instead
    // of jumping to 1 first.
    m_float.setStartValue(m_floatProgress);
    m_float.setEndValue(target);
    m_float.start();
}

void OutlinedField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // Gaining or losing focus emits no textChanged(), so the label has to be followed from the
    // focus events too.
    followFloatState();
}

void OutlinedField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    followFloatState();
}

void OutlinedField::enterEvent(QEnterEvent *event)
{
    // The outline colour depends on underMouse(), so crossing the edge needs a repaint.
    update();
    QLineEdit::enterEvent(event);
}

void OutlinedField::leaveEvent(QEvent *event)
{
    update();
    QLineEdit::leaveEvent(event);
}

void OutlinedField::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before the base class opens its own; a widget can have
        // one active painter at a time.
        QPainter painter(this);
        paintDecoration(painter);
    }
    QLineEdit::paintEvent(event);
}

void OutlinedField::paintDecoration(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    // Colours come from the Active group whatever state the widget is in, so they do not change
    // when the window loses activation; the disabled look is made below with reduced alpha.
    const QColor primary = p.color(QPalette::Active, QPalette::Highlight);
    const QColor onSurface = p.color(QPalette::Active, QPalette::Text);
    const QColor onSurfaceVariant = p.color(QPalette::Active, QPalette::PlaceholderText);
    const bool focused = hasFocus();
    const bool enabled = isEnabled();

    QColor border = p.color(QPalette::Active, QPalette::Mid);
    qreal borderWidth = 1;
    if (!enabled) {
        border = withAlpha(onSurface, 0.12);
    } else if (focused) {
        border = primary;
        borderWidth = 2;
    } else if (underMouse()) {
        border = onSurface;
    }
    QColor labelColour = focused ? primary : onSurfaceVariant;
    if (!enabled)
        labelColour = withAlpha(onSurface, 0.38);

    // A stroke is centred on its path, so the box is inset by half the width. For the focused 2 px
    // border that gives y = 9 and height 54, which keeps the stroke within the 56 px box.
    const QRectF box(borderWidth / 2, kTopInset + borderWidth / 2, width() - borderWidth, kBoxHeight - borderWidth);
    const qreal t = m_floatProgress;

    // The label: from the text's place in the box to the top outline, shrinking on the way.
    QFont labelFont = Fonts::textFont(kRestingLabelPx + (kFloatingLabelPx - kRestingLabelPx) * t);
    const QFontMetricsF metrics(labelFont);
    const qreal restingX = textMargins().left();
    const qreal floatingX = kSidePadding;
    // All three values interpolate linearly. At t = 0.5 with an icon, the font is 14 px, x is 52 +
    // (16 - 52) * 0.5 = 34, and the centre is halfway between 36 and 8, at 22.
    const qreal labelX = restingX + (floatingX - restingX) * t;
    const qreal restingCentre = kTopInset + kBoxHeight / 2.0;
    const qreal labelCentre = restingCentre + (kTopInset - restingCentre) * t;
    const qreal labelWidth = metrics.horizontalAdvance(m_label);

    painter.save();
    if (t > 0 && !m_label.isEmpty()) {
        // A gap in the outline behind the floating label.
        QRegion clip(rect());
        // The gap widens with t. Fully floated, a 60 px label gets one 68 px wide starting at x =
        // 12, 4 px beyond the text on each side. Its height of 16 spans the top outline at y = 8.
        const QRectF notch(labelX - kNotchPadding, 0, (labelWidth + 2 * kNotchPadding) * t, kTopInset * 2);
        clip -= QRegion(notch.toAlignedRect());
        painter.setClipRegion(clip);
    }
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, kRadius, kRadius);
    // Drops the clip, which would otherwise cut away the label drawn in that same gap.
    painter.restore();

    if (!m_icon.isEmpty()) {
        painter.setPen(enabled ? onSurfaceVariant : withAlpha(onSurface, 0.38));
        painter.setFont(Fonts::iconFont(kIconSize));
        const QRectF iconBox(kIconLeft, restingCentre - kIconSize / 2.0, kIconSize, kIconSize);
        painter.drawText(iconBox, Qt::AlignCenter, m_icon);
    }

    if (!m_label.isEmpty()) {
        painter.setPen(labelColour);
        painter.setFont(labelFont);
        // One spare pixel, so that rounding does not clip the end of the label.
        const QRectF labelBox(labelX, labelCentre - metrics.height() / 2, labelWidth + 1, metrics.height());
        painter.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }
}
