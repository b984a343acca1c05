/*
 * Keeps sealed passwords in a JSON file that is read afresh for each operation, with no copy held
 * in memory. The member functions are plain functions that hand copies of the path, key and
 * protector to the free coroutines above them, which is why a running task does not depend on the
 * object.
 */
#include "SavedPasswords.h"

#include "DataDirectory.h"
#include "JsonFile.h"
#include "SessionLog.h"
#include "TokenProtector.h"

namespace {

QString keyOf(const QByteArray &fingerprint)
{
    // Two lower-case digits per byte: the bytes 0A FF give "0aff".
    return QString::fromLatin1(fingerprint.toHex());
}

constexpr const char *kWhat = "saved passwords";

// The protector is taken by value, so the task's own share keeps it alive across the wait.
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
    QJsonObject all = JsonFile::read(path, kWhat);
    // Replaces an earlier password for the same host. There is no wait between the read and the
    // write, so no other task on this thread can slip in and have its change overwritten.
    all.insert(key, QString::fromLatin1(sealed.value().toBase64()));
    co_return JsonFile::write(path, all, kWhat);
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
    return !fingerprint.isEmpty() && JsonFile::read(m_filePath, kWhat).contains(keyOf(fingerprint));
}

QCoro::Task<std::optional<QString>> SavedPasswords::passwordFor(QByteArray fingerprint)
{
    const QJsonValue sealed = JsonFile::read(m_filePath, kWhat).value(keyOf(fingerprint));
    // The lambda makes a finished task; a co_return here would turn this member into a coroutine
    // tied to the object. It captures nothing, as the lambda is gone after this statement.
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
    QJsonObject all = JsonFile::read(m_filePath, kWhat);
    // Nothing kept counts as forgotten, and the file is not rewritten.
    if (!all.contains(keyOf(fingerprint)))
        return true;
    all.remove(keyOf(fingerprint));
    return JsonFile::write(m_filePath, all, kWhat);
}
