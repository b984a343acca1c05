/*
 * Creates and drops a uniquely named database by running single statements over a short-lived
 * admin connection. The constructor stops early, leaving m_ok false, when there is no PostgreSQL
 * target. m_ok means that a database exists which the destructor still has to drop.
 */
#include "ScratchPostgres.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

std::optional<DatabaseTarget> ScratchPostgres::adminTarget()
{
    QString error;
    auto target = DatabaseTarget::parse(qEnvironmentVariable("TARVO_TEST_PG"), &error);
    if (!target || target->kind != DatabaseTarget::Kind::Postgres)
        return std::nullopt;
    return target;
}

bool ScratchPostgres::requiredHere()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

ScratchPostgres::ScratchPostgres(const QString &namePrefix)
{
    const auto admin = adminTarget();
    if (!admin)
        return;
    m_admin = *admin;
    m_target = m_admin;
    // Id128 has no braces or dashes, so the name works unquoted in SQL. PostgreSQL folds unquoted
    // names to lower case, so the prefix has to be lower case for target() to match.
    m_target.dbName = namePrefix + QUuid::createUuid().toString(QUuid::Id128).left(16);
    m_ok = adminQuery(QStringLiteral("CREATE DATABASE ") + m_target.dbName);
}

ScratchPostgres::~ScratchPostgres()
{
    if (m_ok)
        adminQuery(QStringLiteral("DROP DATABASE IF EXISTS ") + m_target.dbName);
}

bool ScratchPostgres::drop()
{
    if (!m_ok || !adminQuery(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(m_target.dbName)))
        return false;
    // Keeps the destructor from dropping the database a second time.
    m_ok = false;
    return true;
}

bool ScratchPostgres::adminQuery(const QString &sql)
{
    const QString connection = QStringLiteral("scratch-admin");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        m_admin.applyTo(db);
        if (db.open()) {
            QSqlQuery query(db);
            done = query.exec(sql);
            if (!done)
                qWarning("%s failed: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        } else {
            qWarning("cannot reach PostgreSQL: %s", qPrintable(db.lastError().text()));
        }
        db.close();
    }
    // Must come after the inner scope, where db and query are destroyed: Qt warns when a
    // connection is removed while still in use.
    QSqlDatabase::removeDatabase(connection);
    return done;
}
