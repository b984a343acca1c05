#include "Migrations.h"

#include "Store.h"
#include "ServerLogging.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace {

// Steps are only ever appended: a released step never changes, so every database that reached
// version N has the same schema. {id} and {blob} are filled from the dialect.
const QList<QStringList> &steps()
{
    static const QList<QStringList> list = {
        {
            // 1: accounts, tokens, devices, previews, sessions
            QStringLiteral("CREATE TABLE users ("
                           " id {id},"
                           " username TEXT NOT NULL,"
                           " username_key TEXT NOT NULL UNIQUE,"
                           " email TEXT UNIQUE," // NULL when none: several users may have none
                           " password_hash TEXT NOT NULL,"
                           " device_quota INTEGER NOT NULL,"
                           " created_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE tokens ("
                           " digest {blob} PRIMARY KEY,"
                           " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " created_at BIGINT NOT NULL,"
                           " expires_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX tokens_expiry ON tokens(expires_at)"),
            QStringLiteral("CREATE TABLE devices ("
                           " id {id},"
                           " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " uuid TEXT NOT NULL,"
                           " name TEXT NOT NULL,"
                           " os_type TEXT NOT NULL,"
                           " hostname TEXT NOT NULL,"
                           " created_at BIGINT NOT NULL,"
                           " last_seen BIGINT,"
                           " UNIQUE (user_id, uuid))"),
            QStringLiteral("CREATE TABLE frames ("
                           " device_id BIGINT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
                           " image {blob} NOT NULL,"
                           " updated_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE sessions ("
                           " id {id},"
                           " user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " control_device_id BIGINT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,"
                           " target_device_id BIGINT REFERENCES devices(id) ON DELETE SET NULL,"
                           " is_relay INTEGER NOT NULL,"
                           " quality_level INTEGER NOT NULL,"
                           " status INTEGER,"
                           " started_at BIGINT NOT NULL,"
                           " ended_at BIGINT)"),
            QStringLiteral("CREATE INDEX sessions_user ON sessions(user_id)"),
        },
        {
            // 2: the host's key fingerprint, NULL until the device reports one
            QStringLiteral("ALTER TABLE devices ADD COLUMN fingerprint TEXT"),
        },
        {
            // 3: the secret that keys the device's rendezvous datagrams (NULL until it binds
            // again), and the LAN addresses its host last reported, as a JSON array of text
            QStringLiteral("ALTER TABLE devices ADD COLUMN secret {blob}"),
            QStringLiteral("ALTER TABLE devices ADD COLUMN addresses TEXT"),
        },
        {
            // 4: server processes sharing the database, each alive until expires_at unless it
            // renews it, and which of them holds each device's rendezvous registration; a
            // registration goes with the process that held it
            QStringLiteral("CREATE TABLE server_instances ("
                           " id TEXT PRIMARY KEY,"
                           " started_at BIGINT NOT NULL,"
                           " expires_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE rendezvous_registrations ("
                           " device_id BIGINT PRIMARY KEY REFERENCES devices(id) ON DELETE CASCADE,"
                           " instance_id TEXT NOT NULL REFERENCES server_instances(id) ON DELETE CASCADE,"
                           " registered_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX rendezvous_registrations_instance ON rendezvous_registrations(instance_id)"),
        },
        {
            // 5: previews are kept only while someone of the account looks, each with the tag
            // that lets a client ask for it again without its bytes. Those stored before were
            // taken without that consent and have no tag: they go.
            QStringLiteral("DELETE FROM frames"),
            QStringLiteral("ALTER TABLE frames ADD COLUMN etag TEXT NOT NULL DEFAULT ''"),
            // until when the account's latest "watching" signal holds; NULL before the first
            QStringLiteral("ALTER TABLE users ADD COLUMN watched_until BIGINT"),
        },
    };
    return list;
}

void run(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw StoreError(QStringLiteral("schema statement failed: %1").arg(query.lastError().text()).toStdString());
}

int currentVersion(QSqlDatabase &db)
{
    run(db,
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version ("
                       " version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)"));
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
        throw StoreError(query.lastError().text().toStdString());
    return query.value(0).isNull() ? 0 : query.value(0).toInt();
}

} // namespace

int latestSchemaVersion()
{
    return int(steps().size());
}

int migrateSchema(QSqlDatabase &db, const SqlDialect &dialect, int targetVersion)
{
    int version = currentVersion(db);
    if (version > latestSchemaVersion())
        throw StoreError(QStringLiteral("database schema %1 is newer than this server (%2)")
                             .arg(version)
                             .arg(latestSchemaVersion())
                             .toStdString());
    for (; version < std::min(targetVersion, latestSchemaVersion()); ++version) {
        if (!db.transaction())
            throw StoreError(db.lastError().text().toStdString());
        try {
            for (QString sql : steps().at(version)) {
                sql.replace(QLatin1String("{id}"), dialect.idColumn);
                sql.replace(QLatin1String("{blob}"), dialect.blobType);
                run(db, sql);
            }
            QSqlQuery mark(db);
            mark.prepare(QStringLiteral("INSERT INTO schema_version (version, applied_at) VALUES (?, ?)"));
            mark.addBindValue(version + 1);
            mark.addBindValue(QDateTime::currentSecsSinceEpoch());
            if (!mark.exec())
                throw StoreError(mark.lastError().text().toStdString());
        } catch (...) {
            db.rollback();
            throw;
        }
        if (!db.commit())
            throw StoreError(db.lastError().text().toStdString());
        qCInfo(lcStore, "%s schema migrated to version %d", qPrintable(dialect.name), version + 1);
    }
    return version;
}
