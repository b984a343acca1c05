#include "HostPlatform.h"

#include <QWidget>

namespace tarvo::host {

void prepareProcess()
{
}

void finishProcess()
{
}

std::vector<QByteArray> entryArguments(int argc, char **argv)
{
    // argv is already the UTF-8 bytes the user typed; copied before Qt takes its own options out.
    std::vector<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

QString displayProblem()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return {};
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("no display to open the window on: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return {};
}

void placeWindow(QWidget *window, QPoint origin, QSize size)
{
    window->move(origin);
    window->resize(size);
}

void decorateWindow(QWidget *)
{
    // The window manager draws the title bar in the desktop's own theme.
}

bool handleNativeMessage(QWidget *, const QByteArray &, void *, qintptr *)
{
    return false;
}

bool isFontChangeMessage(const QByteArray &, void *)
{
    return false;
}

} // namespace tarvo::host
