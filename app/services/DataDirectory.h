#pragma once

#include <QString>

namespace tarvo {

// The per-user directory of the session and identifier files: APPDATA, else HOME, else
// USERPROFILE, else the working directory, followed by "/tarvo". Computed on every call and
// created when missing; throws std::runtime_error when it cannot be created.
QString dataDir();

// `name` in `directory`, or in dataDir() when `directory` is empty; empty when there is no
// data directory.
QString dataFilePath(const QString &directory, const QString &name);

// Reads a whole file; throws std::runtime_error with the file's error text.
QByteArray readWholeFile(const QString &path);

// Replaces a file's content in one step (write to a temporary file, then rename), readable
// and writable by the owner only; throws std::runtime_error with the file's error text.
void writeWholeFile(const QString &path, const QByteArray &bytes);

} // namespace tarvo
