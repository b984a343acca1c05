#pragma once

#include <Qt>

class QScrollArea;
class QWidget;

// The frame most screens share: their content scrolls, and a column of limited width sits in the
// middle of the page.
namespace PageLayout {

// A frameless scroll area holding `content` and resizing it; both let the page's background
// show through.
QScrollArea *scrollArea(QWidget *content);

// A canvas holding `column` with `margin` on every side: the column takes the full width up to
// its maximum and the two sides share the rest. `vertical` is Qt::AlignVCenter to centre it
// in a taller canvas, Qt::AlignTop to keep it at the top.
QWidget *centredColumn(QWidget *column, int margin, Qt::Alignment vertical);

} // namespace PageLayout
