/*
 * Loads and stores JSON objects as whole files, turning the exceptions of the file helpers into a
 * logged warning and an empty object or false.
 */
#include "JsonFile.h"

#include "DataDirectory.h"
#include "SessionLog.h"

#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace JsonFile {

QJsonObject read(const QString &path, const char *what)
{
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    try {
        // Text that is no JSON, or whose top level is no object, also gives an empty object,
        // without a warning.
        return QJsonDocument::fromJson(tarvo::readWholeFile(path)).object();
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot read the %s: %s", what, error.what());
        return {};
    }
}

bool write(const QString &path, const QJsonObject &object, const char *what)
{
    if (path.isEmpty())
        return false;
    try {
        tarvo::writeWholeFile(path, QJsonDocument(object).toJson());
        return true;
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot store the %s: %s", what, error.what());
        return false;
    }
}

} // namespace JsonFile
