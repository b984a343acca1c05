/*
 * Declares the database-backed half of the store: callers hold it as a Store and each override
 * answers one question or makes one change through SQL on a connection opened elsewhere. Control
 * starts in openStore, which opens a uniquely named connection, lets go of its own handle and
 * passes only the name and the dialect here. The object then stands for that connection until it
 * is destroyed. Failures of the database surface as StoreError, while ordinary absences come back
 * as nullopt, false or an outcome value.
 */
#pragma once

#include "SqlDialect.h"
#include "Store.h"

#include <QSqlDatabase>
#include <QVariantList>

class QSqlQuery;

// The store over one Qt SQL connection. Every statement is prepared with bound values; the SQL
// text never contains data. SQLite and PostgreSQL share these statements.
class SqlStore : public Store
{
public:
    // Takes a connection that is already open and migrates its schema (throws StoreError).
    SqlStore(const QString &connectionName, const SqlDialect &dialect);
    // Runs only for a fully constructed store. When the constructor throws, openStore closes and
    // unregisters the connection itself.
    ~SqlStore() override;

    void ping() override;

    CreateUserOutcome createUser(const NewUser &user, qint64 now, qint64 *id) override;
    std::optional<UserRecord> userById(qint64 id) override;
    std::optional<UserRecord> userByNameKey(const QString &usernameKey) override;
    std::optional<UserRecord> userByEmail(const QString &email) override;
    std::vector<QString> usernameKeys() override;

    void addToken(const QByteArray &digest, qint64 userId, qint64 now, qint64 expiresAt) override;
    std::optional<qint64> userForToken(const QByteArray &digest, qint64 now) override;
    int deleteExpiredTokens(qint64 now) override;

    std::vector<DeviceRecord> devicesOf(qint64 userId) override;
    int deviceCount(qint64 userId) override;
    int devicesSeenSince(qint64 since) override;
    std::optional<DeviceRecord> deviceById(qint64 id) override;
    std::optional<DeviceRecord> deviceByUuid(qint64 userId, const QString &uuid) override;
    qint64 addDevice(const DeviceRecord &device, qint64 now) override;
    void updateDeviceInfo(const DeviceRecord &device) override;
    // An empty address list is not the same as nullopt: the list replaces what is stored, nullopt
    // keeps it. The default for addresses is declared on Store alone, so a call through SqlStore
    // must pass all four arguments.
    void touchDevice(qint64 deviceId, qint64 now, const std::optional<QString> &fingerprint,
                     const std::optional<QStringList> &addresses) override;
    void setDeviceSecret(qint64 deviceId, const QByteArray &secret) override;
    std::optional<QByteArray> deviceSecret(qint64 deviceId) override;

    bool renewInstance(const QString &instanceId, qint64 now, qint64 expiresAt) override;
    void dropInstance(const QString &instanceId) override;
    int dropExpiredInstances(qint64 now) override;
    void recordRegistration(qint64 deviceId, const QString &instanceId, qint64 now) override;
    void dropRegistration(qint64 deviceId, const QString &instanceId) override;
    void restoreRegistrations(const QString &instanceId, const std::vector<qint64> &deviceIds, qint64 now) override;
    std::optional<QString> registrationHolder(qint64 deviceId, qint64 now) override;

    void putFrame(qint64 deviceId, const QByteArray &jpeg, const QString &etag, qint64 now) override;
    std::optional<QByteArray> latestFrame(qint64 deviceId) override;
    std::optional<PreviewInfo> previewInfo(qint64 deviceId) override;
    bool deletePreview(qint64 deviceId) override;
    int deleteStalePreviews(qint64 seenBefore) override;

    void setWatchedUntil(qint64 userId, qint64 until) override;
    std::optional<qint64> watchedUntil(qint64 userId) override;

    qint64 startSession(const SessionRecord &session, bool isRelay, int qualityLevel, qint64 now) override;
    std::optional<SessionRecord> sessionById(qint64 id) override;
    void endSession(qint64 id, int status, qint64 now) override;

private:
    // The values carry no names, so their order must match the statement's placeholders. The
    // returned query keeps using the connection and has to be gone before the connection is
    // removed.
    QSqlQuery run(const QString &sql, const QVariantList &values);
    std::optional<UserRecord> oneUser(const QString &where, const QVariant &value);
    std::optional<DeviceRecord> oneDevice(const QString &where, const QVariantList &values);

    // A name rather than a QSqlDatabase member, because Qt expects no handle to be left when
    // removeDatabase is called.
    QString m_connectionName;
    // A copy, so the constructor's argument need not outlive the call.
    SqlDialect m_dialect;
};
