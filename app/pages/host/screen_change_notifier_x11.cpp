// The X11 report: a damage object on the root window of a connection of our own. It reports
// only when the damaged region turns non-empty, and each report clears the region, so a busy
// screen costs one event per capture rather than one per drawing request.
#include "ScreenChangeNotifier.h"

#include "HostLog.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

struct ScreenChangeNotifier::Watch
{
    Display *display = nullptr;
    Damage damage = 0;
    int eventBase = 0;
    QSocketNotifier *notifier = nullptr;

    ~Watch()
    {
        delete notifier;
        if (damage)
            XDamageDestroy(display, damage);
        if (display)
            XCloseDisplay(display);
    }

    // True when a damage report was among the queued events.
    bool drain()
    {
        bool damaged = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            damaged = damaged || event.type == eventBase + XDamageNotify;
        }
        if (damaged) {
            XDamageSubtract(display, damage, None, None);
            XFlush(display);
        }
        return damaged;
    }
};

ScreenChangeNotifier::ScreenChangeNotifier(QObject *parent)
    : QObject(parent)
{
    auto watch = std::make_unique<Watch>();
    watch->display = XOpenDisplay(nullptr);
    if (!watch->display) {
        qCDebug(lcHost, "no X display: capture runs on its tick alone");
        return;
    }
    int errorBase = 0;
    if (!XDamageQueryExtension(watch->display, &watch->eventBase, &errorBase)) {
        qCDebug(lcHost, "no DAMAGE extension: capture runs on its tick alone");
        return;
    }
    watch->damage = XDamageCreate(watch->display, DefaultRootWindow(watch->display),
                                  XDamageReportNonEmpty);
    XFlush(watch->display);
    watch->notifier = new QSocketNotifier(ConnectionNumber(watch->display), QSocketNotifier::Read);
    Watch *raw = watch.get();
    connect(watch->notifier, &QSocketNotifier::activated, this, [this, raw] {
        if (raw->drain())
            emit changed();
    });
    m_watch = std::move(watch);
}

ScreenChangeNotifier::~ScreenChangeNotifier() = default;

bool ScreenChangeNotifier::isActive() const
{
    return m_watch != nullptr;
}
