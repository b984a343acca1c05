#include "SqlStore.h"

#include "Migrations.h"
#include "ServerLogging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString userColumns = QStringLiteral("id, username, email, password_hash, device_quota");
const QString deviceColumns = QStringLiteral("id, user_id, uuid, name, os_type, hostname, last_seen, fingerprint,"
                                          " addresses");

UserRecord readUser(const QSqlQuery &q)
{
    UserRecord user;
    user.id = q.value(0).toLongLong();
    user.username = q.value(1).toString();
    user.email = q.value(2).toString();
    user.passwordHash = q.value(3).toString();
    user.deviceQuota = q.value(4).toInt();
    return user;
}

DeviceRecord readDevice(const QSqlQuery &q)
{
    DeviceRecord device;
    device.id = q.value(0).toLongLong();
    device.userId = q.value(1).toLongLong();
    device.uuid = q.value(2).toString();
    device.name = q.value(3).toString();
    device.osType = q.value(4).toString();
    device.hostname = q.value(5).toString();
    if (!q.value(6).isNull())
        device.lastSeen = q.value(6).toLongLong();
    if (!q.value(7).isNull())
        device.fingerprint = q.value(7).toString();
    for (const QJsonValue &address : QJsonDocument::fromJson(q.value(8).toString().toUtf8()).array())
        device.addresses.append(address.toString());
    return device;
}

// A null QString binds as SQL NULL; text columns that are NOT NULL want "" instead.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant nullableId(const std::optional<qint64> &id)
{
    return id ? QVariant(*id) : QVariant(QMetaType::fromType<qint64>());
}

QVariant nullableText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> jsonText(const std::optional<QStringList> &list)
{
    if (!list)
        return std::nullopt;
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(*list)).toJson(QJsonDocument::Compact));
}

} // namespace

SqlStore::SqlStore(const QString &connectionName, const SqlDialect &dialect)
    : m_connectionName(connectionName)
    , m_dialect(dialect)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    migrateSchema(db, m_dialect);
}

SqlStore::~SqlStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlQuery SqlStore::run(const QString &sql, const QVariantList &values)
{
    const auto attempt = [&](QSqlQuery &query) {
        if (!query.prepare(sql))
            return false;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    };
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    if (attempt(query))
        return query;
    // A database server that restarted leaves a dead connection behind: open it again once
    // and retry, instead of failing every request until this process restarts.
    if (query.lastError().type() == QSqlError::ConnectionError || !db.isOpen()) {
        qCWarning(lcStore, "%s connection lost (%s), reconnecting", qPrintable(m_dialect.name),
                  qPrintable(query.lastError().text().simplified()));
        db.close();
        if (db.open()) {
            QSqlQuery again(db);
            if (attempt(again))
                return again;
            throw StoreError(again.lastError().text().toStdString());
        }
    }
    throw StoreError(query.lastError().text().toStdString());
}

void SqlStore::ping()
{
    QSqlQuery q = run(QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"), {0});
    if (!q.next())
        throw StoreError("the database gave no answer");
}

CreateUserOutcome SqlStore::createUser(const NewUser &user, qint64 now, qint64 *id)
{
    // Checked first for a clear answer; the UNIQUE constraints still decide when two servers
    // sharing one database race for the same name.
    if (userByNameKey(user.usernameKey))
        return CreateUserOutcome::UsernameTaken;
    if (!user.email.isEmpty() && userByEmail(user.email))
        return CreateUserOutcome::EmailTaken;
    try {
        QSqlQuery q = run(QStringLiteral("INSERT INTO users (username, username_key, email,"
                                         " password_hash, device_quota, created_at)"
                                         " VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                          {user.username, user.usernameKey,
                           user.email.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(user.email),
                           user.passwordHash, user.deviceQuota, now});
        if (!q.next())
            throw StoreError("insert returned no id");
        *id = q.value(0).toLongLong();
        return CreateUserOutcome::Created;
    } catch (const StoreError &) {
        if (userByNameKey(user.usernameKey))
            return CreateUserOutcome::UsernameTaken;
        if (!user.email.isEmpty() && userByEmail(user.email))
            return CreateUserOutcome::EmailTaken;
        throw;
    }
}

std::optional<UserRecord> SqlStore::oneUser(const QString &where, const QVariant &value)
{
    QSqlQuery q = run(QStringLiteral("SELECT %1 FROM users WHERE %2 = ?").arg(userColumns, where), {value});
    if (!q.next())
        return std::nullopt;
    return readUser(q);
}

std::optional<UserRecord> SqlStore::userById(qint64 id)
{
    return oneUser(QStringLiteral("id"), id);
}

std::optional<UserRecord> SqlStore::userByNameKey(const QString &usernameKey)
{
    return oneUser(QStringLiteral("username_key"), usernameKey);
}

std::optional<UserRecord> SqlStore::userByEmail(const QString &email)
{
    return oneUser(QStringLiteral("email"), email);
}

std::vector<QString> SqlStore::usernameKeys()
{
    QSqlQuery q = run(QStringLiteral("SELECT username_key FROM users"), {});
    std::vector<QString> keys;
    while (q.next())
        keys.push_back(q.value(0).toString());
    return keys;
}

void SqlStore::addToken(const QByteArray &digest, qint64 userId, qint64 now, qint64 expiresAt)
{
    run(QStringLiteral("INSERT INTO tokens (digest, user_id, created_at, expires_at)"
                       " VALUES (?, ?, ?, ?)"),
        {digest, userId, now, expiresAt});
}

std::optional<qint64> SqlStore::userForToken(const QByteArray &digest, qint64 now)
{
    QSqlQuery q = run(QStringLiteral("SELECT user_id FROM tokens WHERE digest = ? AND expires_at > ?"), {digest, now});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

int SqlStore::deleteExpiredTokens(qint64 now)
{
    return run(QStringLiteral("DELETE FROM tokens WHERE expires_at <= ?"), {now}).numRowsAffected();
}

std::vector<DeviceRecord> SqlStore::devicesOf(qint64 userId)
{
    QSqlQuery q = run(QStringLiteral("SELECT %1 FROM devices WHERE user_id = ? ORDER BY id").arg(deviceColumns),
                      {userId});
    std::vector<DeviceRecord> devices;
    while (q.next())
        devices.push_back(readDevice(q));
    return devices;
}

int SqlStore::deviceCount(qint64 userId)
{
    QSqlQuery q = run(QStringLiteral("SELECT COUNT(*) FROM devices WHERE user_id = ?"), {userId});
    return q.next() ? q.value(0).toInt() : 0;
}

int SqlStore::devicesSeenSince(qint64 since)
{
    QSqlQuery q = run(QStringLiteral("SELECT COUNT(*) FROM devices WHERE last_seen >= ?"), {since});
    return q.next() ? q.value(0).toInt() : 0;
}

std::optional<DeviceRecord> SqlStore::oneDevice(const QString &where, const QVariantList &values)
{
    QSqlQuery q = run(QStringLiteral("SELECT %1 FROM devices WHERE %2").arg(deviceColumns, where), values);
    if (!q.next())
        return std::nullopt;
    return readDevice(q);
}

std::optional<DeviceRecord> SqlStore::deviceById(qint64 id)
{
    return oneDevice(QStringLiteral("id = ?"), {id});
}

std::optional<DeviceRecord> SqlStore::deviceByUuid(qint64 userId, const QString &uuid)
{
    return oneDevice(QStringLiteral("user_id = ? AND uuid = ?"), {userId, uuid});
}

qint64 SqlStore::addDevice(const DeviceRecord &device, qint64 now)
{
    QSqlQuery q = run(QStringLiteral("INSERT INTO devices (user_id, uuid, name, os_type, hostname, fingerprint,"
                                     " created_at) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id"),
                      {device.userId, text(device.uuid), text(device.name), text(device.osType), text(device.hostname),
                       nullableText(device.fingerprint), now});
    if (!q.next())
        throw StoreError("insert returned no id");
    return q.value(0).toLongLong();
}

void SqlStore::updateDeviceInfo(const DeviceRecord &device)
{
    run(QStringLiteral("UPDATE devices SET name = ?, os_type = ?, hostname = ?,"
                       " fingerprint = COALESCE(?, fingerprint) WHERE id = ?"),
        {text(device.name), text(device.osType), text(device.hostname), nullableText(device.fingerprint), device.id});
}

void SqlStore::touchDevice(qint64 deviceId, qint64 now, const std::optional<QString> &fingerprint,
                           const std::optional<QStringList> &addresses)
{
    run(QStringLiteral("UPDATE devices SET last_seen = ?, fingerprint = COALESCE(?, fingerprint),"
                       " addresses = COALESCE(?, addresses) WHERE id = ?"),
        {now, nullableText(fingerprint), nullableText(jsonText(addresses)), deviceId});
}

void SqlStore::setDeviceSecret(qint64 deviceId, const QByteArray &secret)
{
    run(QStringLiteral("UPDATE devices SET secret = ? WHERE id = ?"), {secret, deviceId});
}

std::optional<QByteArray> SqlStore::deviceSecret(qint64 deviceId)
{
    QSqlQuery q = run(QStringLiteral("SELECT secret FROM devices WHERE id = ?"), {deviceId});
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toByteArray();
}

bool SqlStore::renewInstance(const QString &instanceId, qint64 now, qint64 expiresAt)
{
    if (run(QStringLiteral("UPDATE server_instances SET expires_at = ? WHERE id = ?"), {expiresAt, instanceId})
            .numRowsAffected()
        > 0)
        return true;
    // Two statements, not an upsert, because the caller must learn that the row was gone.
    run(QStringLiteral("INSERT INTO server_instances (id, started_at, expires_at) VALUES (?, ?, ?)"
                       " ON CONFLICT (id) DO UPDATE SET expires_at = excluded.expires_at"),
        {instanceId, now, expiresAt});
    return false;
}

void SqlStore::dropInstance(const QString &instanceId)
{
    run(QStringLiteral("DELETE FROM server_instances WHERE id = ?"), {instanceId});
}

int SqlStore::dropExpiredInstances(qint64 now)
{
    return run(QStringLiteral("DELETE FROM server_instances WHERE expires_at < ?"), {now}).numRowsAffected();
}

void SqlStore::recordRegistration(qint64 deviceId, const QString &instanceId, qint64 now)
{
    run(QStringLiteral("INSERT INTO rendezvous_registrations (device_id, instance_id, registered_at)"
                       " VALUES (?, ?, ?) ON CONFLICT (device_id) DO UPDATE"
                       " SET instance_id = excluded.instance_id, registered_at = excluded.registered_at"),
        {deviceId, instanceId, now});
}

void SqlStore::dropRegistration(qint64 deviceId, const QString &instanceId)
{
    run(QStringLiteral("DELETE FROM rendezvous_registrations WHERE device_id = ? AND instance_id = ?"),
        {deviceId, instanceId});
}

void SqlStore::restoreRegistrations(const QString &instanceId, const std::vector<qint64> &deviceIds, qint64 now)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.transaction())
        throw StoreError(db.lastError().text().toStdString());
    try {
        // A device bound away meanwhile is skipped rather than failing the whole batch; a
        // device another instance has taken stays with it.
        for (const qint64 deviceId : deviceIds)
            run(QStringLiteral("INSERT INTO rendezvous_registrations (device_id, instance_id, registered_at)"
                               " SELECT ?, ?, ? WHERE EXISTS (SELECT 1 FROM devices WHERE id = ?)"
                               " ON CONFLICT (device_id) DO NOTHING"),
                {deviceId, instanceId, now, deviceId});
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw StoreError(db.lastError().text().toStdString());
}

std::optional<QString> SqlStore::registrationHolder(qint64 deviceId, qint64 now)
{
    QSqlQuery q = run(QStringLiteral("SELECT r.instance_id FROM rendezvous_registrations r"
                                     " JOIN server_instances i ON i.id = r.instance_id"
                                     " WHERE r.device_id = ? AND i.expires_at >= ?"),
                      {deviceId, now});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString();
}

void SqlStore::putFrame(qint64 deviceId, const QByteArray &jpeg, const QString &etag, qint64 now)
{
    run(QStringLiteral("INSERT INTO frames (device_id, image, etag, updated_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (device_id) DO UPDATE"
                       " SET image = excluded.image, etag = excluded.etag, updated_at = excluded.updated_at"),
        {deviceId, jpeg, etag, now});
}

std::optional<QByteArray> SqlStore::latestFrame(qint64 deviceId)
{
    QSqlQuery q = run(QStringLiteral("SELECT image FROM frames WHERE device_id = ?"), {deviceId});
    if (!q.next())
        return std::nullopt;
    return q.value(0).toByteArray();
}

std::optional<PreviewInfo> SqlStore::previewInfo(qint64 deviceId)
{
    QSqlQuery q = run(QStringLiteral("SELECT etag, updated_at FROM frames WHERE device_id = ?"), {deviceId});
    if (!q.next())
        return std::nullopt;
    return PreviewInfo{q.value(0).toString(), q.value(1).toLongLong()};
}

bool SqlStore::deletePreview(qint64 deviceId)
{
    return run(QStringLiteral("DELETE FROM frames WHERE device_id = ?"), {deviceId}).numRowsAffected() > 0;
}

int SqlStore::deleteStalePreviews(qint64 seenBefore)
{
    return run(QStringLiteral("DELETE FROM frames WHERE device_id IN (SELECT id FROM devices"
                              " WHERE last_seen IS NULL OR last_seen < ?)"),
               {seenBefore})
        .numRowsAffected();
}

void SqlStore::setWatchedUntil(qint64 userId, qint64 until)
{
    run(QStringLiteral("UPDATE users SET watched_until = ? WHERE id = ?"), {until, userId});
}

std::optional<qint64> SqlStore::watchedUntil(qint64 userId)
{
    QSqlQuery q = run(QStringLiteral("SELECT watched_until FROM users WHERE id = ?"), {userId});
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toLongLong();
}

qint64 SqlStore::startSession(const SessionRecord &session, bool isRelay, int qualityLevel, qint64 now)
{
    QSqlQuery q = run(QStringLiteral("INSERT INTO sessions (user_id, control_device_id,"
                                     " target_device_id, is_relay, quality_level, started_at)"
                                     " VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                      {session.userId, session.controlDeviceId, nullableId(session.targetDeviceId), isRelay ? 1 : 0,
                       qualityLevel, now});
    if (!q.next())
        throw StoreError("insert returned no id");
    return q.value(0).toLongLong();
}

std::optional<SessionRecord> SqlStore::sessionById(qint64 id)
{
    QSqlQuery q = run(QStringLiteral("SELECT id, user_id, control_device_id, target_device_id,"
                                     " status FROM sessions WHERE id = ?"),
                      {id});
    if (!q.next())
        return std::nullopt;
    SessionRecord session;
    session.id = q.value(0).toLongLong();
    session.userId = q.value(1).toLongLong();
    session.controlDeviceId = q.value(2).toLongLong();
    if (!q.value(3).isNull())
        session.targetDeviceId = q.value(3).toLongLong();
    if (!q.value(4).isNull())
        session.status = q.value(4).toInt();
    return session;
}

void SqlStore::endSession(qint64 id, int status, qint64 now)
{
    run(QStringLiteral("UPDATE sessions SET status = ?, ended_at = ? WHERE id = ?"), {status, now, id});
}
