/*
 * Shows a snapshot of a widget above its live content and lowers the snapshot's opacity from 1 to
 * 0. start() must run before the look changes, since it grabs the widget as it is then; the
 * changed widget shows through as the overlay fades.
 */
#include "ThemeTransition.h"

#include <QPainter>
#include <QVariantAnimation>

ThemeTransition::ThemeTransition(QWidget *root, const QPixmap &oldLook)
    : QWidget(root)
    , m_oldLook(oldLook)
{
    // Clicks reach the widgets beneath while the fade runs.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(root->rect());
}

ThemeTransition *ThemeTransition::start(QWidget *root, int durationMs)
{
    // A transition still running is replaced: its picture already shows the look being left.
    for (ThemeTransition *old : root->findChildren<ThemeTransition *>(Qt::FindDirectChildrenOnly))
        delete old;
    // The grab is finished before the overlay exists, so the picture never contains the overlay
    // itself.
    auto *overlay = new ThemeTransition(root, root->grab());
    overlay->raise();
    overlay->show();

    auto *fade = new QVariantAnimation(overlay);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(durationMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade, &QVariantAnimation::valueChanged, overlay, [overlay](const QVariant &v) {
        overlay->m_opacity = v.toReal();
        overlay->update();
    });
    // The animation is the overlay's child and is deleted along with it.
    connect(fade, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
    return overlay;
}

void ThemeTransition::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, m_oldLook);
}
