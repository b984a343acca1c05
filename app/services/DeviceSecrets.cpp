/*
 * Keeps each device's secret in one JSON file, sealed by the caller's TokenProtector and written
 * as Base64. Saving seals first, then rewrites the whole file with the entry changed; loading
 * decodes the entry and hands it to the protector to unseal. Exceptions from file access end as a
 * failure when saving and as no secret when loading.
 */
#include "DeviceSecrets.h"

#include "DataDirectory.h"
#include "ServicesLog.h"
#include "TokenProtector.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace deviceSecrets {

namespace {

const QString fileName = QStringLiteral("/device-secrets.json");

// The file as it is; an unreadable or malformed one counts as empty, and is replaced whole by
// the next save.
QJsonObject readEntries(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    return QJsonDocument::fromJson(tarvo::readWholeFile(path)).object();
}

} // namespace

QCoro::Task<ServiceResult<>> save(TokenProtector &protector, QString deviceId, QByteArray secret)
{
    try {
        const ServiceResult<QByteArray> sealed = co_await protector.protect(secret);
        if (!sealed)
            co_return ServiceResult<>::failure(sealed.message());
        const QString path = tarvo::dataDir() + fileName;
        // Nothing is awaited between this read and the write below, so two saves interleaved on
        // one thread cannot drop each other's entry.
        QJsonObject entries = readEntries(path);
        entries.insert(deviceId, QString::fromLatin1(sealed.value().toBase64()));
        tarvo::writeWholeFile(path, QJsonDocument(entries).toJson(QJsonDocument::Compact));
        co_return ServiceResult<>::success();
    } catch (const std::exception &error) {
        co_return ServiceResult<>::failure(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<std::optional<QByteArray>> load(TokenProtector &protector, QString deviceId)
{
    QByteArray sealed;
    try {
        const QJsonValue entry = readEntries(tarvo::dataDir() + fileName).value(deviceId);
        const auto decoded =
            QByteArray::fromBase64Encoding(entry.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The type is tested as well because toString() gives an empty string for a missing entry,
        // and that decodes without error.
        if (!entry.isString() || !decoded)
            co_return std::nullopt;
        sealed = decoded.decoded;
    } catch (const std::exception &error) {
        qCDebug(lcRelay) << "device secrets unreadable:" << error.what();
        co_return std::nullopt;
    }
    co_return co_await protector.unprotect(sealed);
}

} // namespace deviceSecrets
