#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

#include <vector>

class QWidget;

// What the program does differently per platform; one implementation file per platform.
namespace tarvo::host {

// Before the QApplication exists: the console (Windows) and the COM apartment (Windows).
void prepareProcess();
// After the event loop has ended.
void finishProcess();

// The command-line arguments after the program's own name, in order, as UTF-8.
std::vector<QByteArray> entryArguments(int argc, char **argv);

// Why no window can be opened (e.g. no display), or empty when one can.
QString displayProblem();

// Places the hidden window at `origin` with `size`, both in logical pixels.
void placeWindow(QWidget *window, QPoint origin, QSize size);
// Applies the platform's title-bar look (dark or light) to the window.
void decorateWindow(QWidget *window);

// Offered every native message of the window; true when it was handled and `result` is set.
bool handleNativeMessage(QWidget *window, const QByteArray &eventType, void *message, qintptr *result);
// True when a native message says the installed fonts changed.
bool isFontChangeMessage(const QByteArray &eventType, void *message);

} // namespace tarvo::host
