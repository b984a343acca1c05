#include "StoreFactory.h"

#include "SqlStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

bool openSqlite(QSqlDatabase &db, const DatabaseTarget &target, QString *error)
{
    const QFileInfo file(target.path);
    if (!QDir().mkpath(file.absolutePath())) {
        *error = QStringLiteral("cannot create folder %1").arg(file.absolutePath());
        return false;
    }
    db.setDatabaseName(file.absoluteFilePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        *error = db.lastError().text();
        return false;
    }
    // Foreign keys are off by default in SQLite; WAL lets readers (a test, a backup) look at
    // the file while the server writes.
    QSqlQuery pragma(db);
    for (const char *sql : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL",
                            "PRAGMA synchronous = NORMAL"}) {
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
        QSqlDatabase db =
            QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name);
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
