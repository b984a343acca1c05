#include "SavedPasswords.h"

#include "DataDirectory.h"
#include "SessionLog.h"
#include "TokenProtector.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

QString keyOf(const QByteArray &fingerprint)
{
    return QString::fromLatin1(fingerprint.toHex());
}

QJsonObject readSealed(const QString &path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    try {
        return QJsonDocument::fromJson(tarvo::readWholeFile(path)).object();
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot read the saved passwords: %s", error.what());
        return {};
    }
}

bool writeSealed(const QString &path, const QJsonObject &sealed)
{
    if (path.isEmpty())
        return false;
    try {
        tarvo::writeWholeFile(path, QJsonDocument(sealed).toJson());
        return true;
    } catch (const std::runtime_error &error) {
        qCWarning(lcSession, "cannot store the saved passwords: %s", error.what());
        return false;
    }
}

QCoro::Task<std::optional<QString>> unseal(std::shared_ptr<TokenProtector> protector, QByteArray sealed)
{
    const std::optional<QByteArray> plain = co_await protector->unprotect(sealed);
    if (!plain)
        co_return std::nullopt;
    co_return QString::fromUtf8(*plain);
}

QCoro::Task<bool> sealAndStore(std::shared_ptr<TokenProtector> protector, QString path, QString key, QString password)
{
    const ServiceResult<QByteArray> sealed = co_await protector->protect(password.toUtf8());
    if (!sealed) {
        qCWarning(lcSession) << "cannot seal a password to remember:" << sealed.message();
        co_return false;
    }
    // Read again after the wait: another page may have changed the file meanwhile.
    QJsonObject all = readSealed(path);
    all.insert(key, QString::fromLatin1(sealed.value().toBase64()));
    co_return writeSealed(path, all);
}

} // namespace

SavedPasswords::SavedPasswords(const QString &filePath)
    : m_filePath(filePath)
    , m_protector(TokenProtector::create())
{
}

SavedPasswords::~SavedPasswords() = default;

QString SavedPasswords::pathIn(const QString &directory)
{
    return tarvo::dataFilePath(directory, fileName);
}

bool SavedPasswords::contains(const QByteArray &fingerprint) const
{
    return !fingerprint.isEmpty() && readSealed(m_filePath).contains(keyOf(fingerprint));
}

QCoro::Task<std::optional<QString>> SavedPasswords::passwordFor(QByteArray fingerprint)
{
    const QJsonValue sealed = readSealed(m_filePath).value(keyOf(fingerprint));
    if (fingerprint.isEmpty() || !sealed.isString())
        return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    return unseal(m_protector, QByteArray::fromBase64(sealed.toString().toLatin1()));
}

QCoro::Task<bool> SavedPasswords::remember(QByteArray fingerprint, QString password)
{
    if (fingerprint.isEmpty() || password.isEmpty())
        return []() -> QCoro::Task<bool> { co_return false; }();
    return sealAndStore(m_protector, m_filePath, keyOf(fingerprint), password);
}

bool SavedPasswords::forget(const QByteArray &fingerprint)
{
    QJsonObject all = readSealed(m_filePath);
    if (!all.contains(keyOf(fingerprint)))
        return true;
    all.remove(keyOf(fingerprint));
    return writeSealed(m_filePath, all);
}
