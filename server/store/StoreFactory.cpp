#include "StoreFactory.h"

#include "SqlStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// The database holds password hashes, token digests and screen previews: a folder the server
// creates is its owner's alone, and so is a new database file. SQLite gives its -wal and -shm
// files the database file's permissions.
bool createPrivately(const QFileInfo &file, QString *error)
{
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create folder %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (file.exists())
        return true;
    QFile created(file.absoluteFilePath());
    if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        *error = QStringLiteral("cannot create %1: %2").arg(file.absoluteFilePath(), created.errorString());
        return false;
    }
    return true;
}

bool openSqlite(QSqlDatabase &db, const DatabaseTarget &target, QString *error)
{
    const QFileInfo file(target.path);
    if (!createPrivately(file, error))
        return false;
    db.setDatabaseName(file.absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // Foreign keys are off by default in SQLite; WAL lets readers (a test, a backup) look at
    // the file while the server writes.
    QSqlQuery pragma(db);
    for (const char *sql : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
        if (!pragma.exec(QString::fromLatin1(sql))) {
            *error = pragma.lastError().text();
            return false;
        }
    }
    return true;
}

bool openPostgres(QSqlDatabase &db, const DatabaseTarget &target, QString *error)
{
    target.applyTo(db);
    if (!db.open()) {
        *error = db.lastError().text().simplified();
        return false;
    }
    QSqlQuery quiet(db);
    quiet.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    return true;
}

} // namespace

std::unique_ptr<Store> openStore(const DatabaseTarget &target, QString *error)
{
    const bool sqlite = target.kind == DatabaseTarget::Kind::Sqlite;
    const QString name = QStringLiteral("tarvo-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
        if (!db.isValid())
            *error = QStringLiteral("the Qt SQL driver for %1 is missing")
                         .arg(sqlite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"));
        else
            opened = sqlite ? openSqlite(db, target, error) : openPostgres(db, target, error);
    }
    if (!opened) {
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    }
    try {
        return std::make_unique<SqlStore>(name, sqlite ? sqliteDialect() : postgresDialect());
    } catch (const StoreError &e) {
        *error = QString::fromStdString(e.what());
        // SqlStore's destructor did not run: the connection is still registered.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
        return nullptr;
    }
}
