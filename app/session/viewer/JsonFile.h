#pragma once

#include <QJsonObject>
#include <QString>

// The viewer's small owner-only JSON files (pins, remembered passwords): one object each.
// Failures are logged naming `what` and read as an empty object or a false.
namespace JsonFile {

// The object in the file; empty when the file is missing, unreadable or not an object.
QJsonObject read(const QString &path, const char *what);
// Replaces the file in one step, readable by its owner only.
bool write(const QString &path, const QJsonObject &object, const char *what);

} // namespace JsonFile
