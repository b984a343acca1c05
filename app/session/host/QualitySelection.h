#pragma once

#include <QList>

// The one picture quality a host codes at while several viewers watch: the highest any of them
// asked for, so nobody gets less than they chose. Lossless frames use a coding that viewers
// which never asked for a quality (older ones) cannot read: while such a viewer is connected,
// the best it gets is the highest lossy quality.
namespace QualitySelection {

// `requests`: for each connected viewer the level it asked for, or 0 when it asked for none.
int choose(const QList<int> &requests);

} // namespace QualitySelection
