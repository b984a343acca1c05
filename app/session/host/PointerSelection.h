#pragma once

#include <QList>
#include <QPoint>

// Where the host's pointer is shown, for the one picture stream all viewers share: left out of
// the picture only while every viewer draws it itself from its shape (a viewer that never said
// it does, an older one, still finds it in the picture).
namespace PointerSelection {

// `takesShapes`: for each connected viewer whether it said it draws the pointer itself.
bool drawnIntoPicture(const QList<bool> &takesShapes);

// Whether the pointer, now at `pointer` (picture pixels), was put there by the last move a
// viewer's input made (`injected`) rather than by a program on the host. A screen scaled down
// for the stream maps each position there and back, which may land one pixel off.
bool movedByInput(QPoint pointer, QPoint injected);

} // namespace PointerSelection
