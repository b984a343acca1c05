/*
 * Shows a panel that slides up over a dimmed window and takes the keyboard focus with it. A single
 * progress value from 0 to 1, driven by the animation, sets both the panel's position and the
 * strength of the scrim. open() and dismiss() only flip the open flag, move the focus and aim the
 * animation at 1 or 0; the cleanup happens when a lowering run ends. The sheet destroys itself
 * then, so callers should not hold on to it after closed().
 */
#include "BottomSheet.h"

#include "Theme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int kCornerRadius = 28;
constexpr int kMaxWidth = 640;
constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;

// The sheet's surface: a rounded top and a drag handle, painted from the theme.
class SheetPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // A press on the sheet itself must not reach the scrim, which would close it.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &colors = Theme::colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF r(rect());
        // The shape reaches 28 px below the panel, so its lower rounded corners are clipped away
        // and only the top ones show.
        shape.addRoundedRect(r.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
        painter.fillPath(shape, colors.surfaceContainerLow);
        QColor handle = colors.onSurfaceVariant;
        handle.setAlphaF(0.4f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(handle);
        // The handle covers 22 to 26 px from the top, inside the 48 px top margin of the content.
        // On a 640 px panel it starts at x = 304.
        painter.drawRoundedRect(QRectF((width() - kHandleWidth) / 2.0, 22, kHandleWidth, kHandleHeight), 2, 2);
    }
};
} // namespace

BottomSheet::BottomSheet(QWidget *anchor)
    : QWidget(anchor->window())
    , m_panel(new SheetPanel(this))
    , m_contentLayout(new QVBoxLayout(m_panel))
{
    setObjectName(QStringLiteral("bottomSheet"));
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    m_contentLayout->setContentsMargins(24, 48, 24, 24);
    m_contentLayout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    // A child widget does not grow with its parent by itself, so the sheet watches the window for
    // resizes.
    parentWidget()->installEventFilter(this);

    m_slide.setDuration(kAnimationMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toReal();
        layoutPanel();
        update();
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        // The signal comes at the end of rising too; only a run that ends with the sheet closed
        // may tear it down.
        if (m_open)
            return;
        hide();
        emit closed();
        // Deferred because this runs inside a signal of m_slide, which is a member of the sheet.
        deleteLater();
    });
    hide();
}

BottomSheet::~BottomSheet() = default;

void BottomSheet::open()
{
    if (m_open)
        return;
    m_open = true;
    // Must be read before focusFirstControl() moves the focus. The QPointer turns null if that
    // widget is deleted meanwhile.
    m_focusBefore = QApplication::focusWidget();
    connect(qApp, &QApplication::focusChanged, this, &BottomSheet::onFocusChanged);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    m_slide.stop();
    // Starting from the current progress avoids a jump: a sheet reopened while lowering at 0.6
    // rises from 0.6.
    m_slide.setStartValue(m_shown);
    m_slide.setEndValue(1.0);
    m_slide.start();
    focusFirstControl();
}

void BottomSheet::dismiss()
{
    if (!m_open)
        return;
    // Cleared before the focus goes back, since onFocusChanged pulls it into the sheet while this
    // is set.
    m_open = false;
    disconnect(qApp, &QApplication::focusChanged, this, &BottomSheet::onFocusChanged);
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    m_slide.stop();
    m_slide.setStartValue(m_shown);
    m_slide.setEndValue(0.0);
    m_slide.start();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // Presses on the panel stop at the panel, so every press that reaches here is outside it.
    event->accept();
    dismiss();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QColor scrim = Theme::colors().scrim;
    // The dimming follows the slide: 0.16 opacity at half way, 0.32 when fully risen.
    scrim.setAlphaF(0.32f * float(m_shown));
    QPainter(this).fillRect(rect(), scrim);
}

void BottomSheet::layoutPanel()
{
    const int width = std::min(this->width(), kMaxWidth);
    // The height is capped at nine tenths of the window. In a window of 1000 by 700, a panel that
    // wants 400 px is 640 wide at x = 180, and at progress 0.5 its top is at 700 - 200 = 500. At
    // progress 0 the top equals the window height, which puts it out of sight.
    const int height = std::min(m_panel->sizeHint().height(), this->height() * 9 / 10);
    const int top = this->height() - qRound(height * m_shown);
    m_panel->setGeometry((this->width() - width) / 2, top, width, height);
}

void BottomSheet::focusFirstControl()
{
    for (QWidget *w : m_panel->findChildren<QWidget *>()) {
        if (w->focusPolicy() & Qt::TabFocus) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // With no control to take it, the sheet holds the focus itself, so Escape still arrives in
    // keyPressEvent.
    setFocus(Qt::OtherFocusReason);
}

void BottomSheet::onFocusChanged(QWidget *, QWidget *now)
{
    // Modal: Tab must not walk out into the page under the scrim.
    if (m_open && now && now != this && !isAncestorOf(now))
        focusFirstControl();
}
