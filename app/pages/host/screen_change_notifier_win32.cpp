// Windows has no cheap report of drawing that capture could wait on here; the capture tick
// alone paces the frames.
#include "ScreenChangeNotifier.h"

struct ScreenChangeNotifier::Watch
{
};

ScreenChangeNotifier::ScreenChangeNotifier(QObject *parent)
    : QObject(parent)
{
}

ScreenChangeNotifier::~ScreenChangeNotifier() = default;

bool ScreenChangeNotifier::isActive() const
{
    return false;
}
