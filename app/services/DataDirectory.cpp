/*
 * Finds the per-user data directory, creating it when needed, and reads and writes whole files. No
 * state is kept between calls: each lookup reads the environment afresh. Failures travel as
 * std::runtime_error, except in dataFilePath(), which turns a failed dataDir() into an empty path.
 */
#include "DataDirectory.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <optional>
#include <stdexcept>

namespace tarvo {
namespace {

// An empty variable counts as unset: an empty root would put the directory at "/tarvo".
std::optional<QString> envValue(const char *name)
{
    QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

QString dataDir()
{
    // A fallback counts only when the one before it is unset or empty: with APPDATA unset and
    // HOME=/home/u the result is /home/u/tarvo.
    QString fallback = envValue("HOME").value_or(envValue("USERPROFILE").value_or(QDir::currentPath()));
    QString root = envValue("APPDATA").value_or(fallback);
    QString dir = root + QStringLiteral("/tarvo");
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("cannot create directory " + dir).toStdString());
    return dir;
}

QString dataFilePath(const QString &directory, const QString &name)
{
    if (!directory.isEmpty())
        return directory + QLatin1Char('/') + name;
    try {
        return dataDir() + QLatin1Char('/') + name;
    } catch (const std::runtime_error &) {
        return {};
    }
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error((path + ": " + file.errorString()).toStdString());
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so without this check a truncated file
    // would pass as whole.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error((path + ": " + file.errorString()).toStdString());
    return bytes;
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error((path + ": " + file.errorString()).toStdString());
    // Set before the first byte is written, so the content is not readable by others even while in
    // the temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error((path + ": " + file.errorString()).toStdString());
}

} // namespace tarvo
