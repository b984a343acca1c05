#pragma once

class QWidget;

// Whether a control should show that it has the focus: only when the focus got there from the
// keyboard (Tab, Backtab, a shortcut). A click gives focus too, but a pointer user needs no
// focus mark, and a button left tinted after a click looks pressed. The first call starts
// watching mouse presses, which take the mark away until the keyboard moves the focus again.
bool showsKeyboardFocus(const QWidget *widget);
