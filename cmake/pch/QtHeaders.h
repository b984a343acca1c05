// The Qt modules nearly every target compiles against, read once per build into a precompiled
// header instead of once per source file. The guards keep a target whose flags don't match the
// precompiled copy building: the compiler then reads this text and finds only its own modules.
#if __has_include(<QtCore>)
#include <QtCore>
#endif
#if __has_include(<QtGui>)
#include <QtGui>
#endif
#if __has_include(<QtWidgets>)
#include <QtWidgets>
#endif
#if __has_include(<QtNetwork>)
#include <QtNetwork>
#endif
#if __has_include(<QCoroTask>)
#include <QCoroTask>
#endif
