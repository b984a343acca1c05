#include "HostPlatform.h"

#include "WindowRules.h"

#include <QLoggingCategory>
#include <QWidget>

#include <cstdio>
#include <io.h>
#include <iostream>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>

Q_LOGGING_CATEGORY(lcWin32, "tarvo.host.win32")

namespace tarvo::host {

namespace {

constexpr DWORD kImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr UINT kDefaultDpi = 96;

// A new console for a program started under a debugger without one: stdout and stderr go there.
void openDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE *unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

std::optional<std::uint32_t> readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return std::uint32_t(value);
}

UINT dpiNearest(QPoint physicalPoint)
{
    const HMONITOR monitor = MonitorFromPoint(POINT{physicalPoint.x(), physicalPoint.y()}, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = kDefaultDpi;
    UINT dpiY = kDefaultDpi;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return kDefaultDpi;
    return dpiX;
}

} // namespace

void prepareProcess()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        openDebugConsole();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        qCWarning(lcWin32) << "COM could not be initialised for the main thread";
}

void finishProcess()
{
    CoUninitialize();
}

std::vector<QByteArray> entryArguments(int, char **)
{
    // The narrow argv is in the ANSI code page; the wide command line has what the user typed.
    std::vector<QByteArray> arguments;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i) {
        const auto *units = reinterpret_cast<const char16_t *>(wide[i]);
        arguments.push_back(utf16ArgumentToUtf8(std::u16string_view(units)));
    }
    LocalFree(wide);
    return arguments;
}

QString displayProblem()
{
    return {};
}

void placeWindow(QWidget *window, QPoint origin, QSize size)
{
    // The origin and outer size are scaled by the DPI of the monitor nearest the origin (read as
    // physical pixels); the size includes the frame, as for a plain Win32 top-level window.
    window->setAttribute(Qt::WA_NativeWindow);
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    const PhysicalRect r = scaleForDpi(origin.x(), origin.y(), size.width(), size.height(), dpiNearest(origin));
    SetWindowPos(hwnd, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void decorateWindow(QWidget *window)
{
    const std::optional<bool> dark = darkTitleBar(readAppsUseLightTheme());
    if (!dark)
        return;
    const BOOL value = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kImmersiveDarkMode, &value, sizeof(value));
}

bool handleNativeMessage(QWidget *window, const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const MSG *>(message);
    // The title bar follows the setting as it is at the moment Windows announces a change.
    if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
        decorateWindow(window);
    return false;
}

bool isFontChangeMessage(const QByteArray &eventType, void *message)
{
    return eventType == "windows_generic_MSG" && static_cast<const MSG *>(message)->message == WM_FONTCHANGE;
}

} // namespace tarvo::host
