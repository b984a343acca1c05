#pragma once

#include <QString>

#include <optional>

class QSqlDatabase;

// Where the store lives, as given by --db: a SQLite file path, or a PostgreSQL connection as a
// URL (postgresql://user:password@host:port/name?connect_timeout=5) or as key=value words
// ("host=127.0.0.1 port=5432 dbname=tarvo user=tarvo").
struct DatabaseTarget
{
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path; // SQLite
    QString host;
    int port = -1;
    QString dbName;
    QString user;
    QString password;
    QString options; // remaining libpq options, "key=value;key=value" as Qt's driver wants them

    static std::optional<DatabaseTarget> parse(const QString &text, QString *error);
    // For log lines: never contains the password.
    QString describe() const;
    // Sets a PostgreSQL connection's host, port, database, user, password and options.
    void applyTo(QSqlDatabase &db) const;
};
