#pragma once

#include <QString>

// Names of files that came from the other side of a link. Such a name is only ever a name,
// never a path: it must not reach outside the folder it is saved in, hide in it, or carry
// characters that confuse a terminal or a file manager.
namespace FileName {

// False for an empty name, ".", "..", a name holding '/', '\\' or "..", a control
// character (C0, DEL, C1) or a lone surrogate, one longer than FileMessage::kMaxNameBytes in
// UTF-8, and one ending in a space or a dot (which another system would silently strip).
bool isAcceptable(const QString &name);

// The n-th other name for `name` when it is taken: "report (2).pdf" for "report.pdf" and 2;
// the extension is the part from the last dot on, unless the dot leads the name.
QString numbered(const QString &name, int n);

} // namespace FileName
