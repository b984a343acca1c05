#include "KeyboardFocus.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// Qt sets the window's keyboard-focus mark when Tab moves the focus but never clears it.
class PointerFocusWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
            static_cast<QWidget *>(watched)->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        return false;
    }
};

} // namespace

bool showsKeyboardFocus(const QWidget *widget)
{
    static const bool watching = [] {
        qApp->installEventFilter(new PointerFocusWatch(qApp));
        return true;
    }();
    Q_UNUSED(watching);
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}
