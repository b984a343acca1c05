#include "DatabaseTarget.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

bool isPostgresUrl(const QString &text)
{
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

bool looksLikeConninfo(const QString &text)
{
    static const QRegularExpression first(QStringLiteral("^\\s*[a-z_]+\\s*="));
    return first.match(text).hasMatch();
}

bool takeKey(DatabaseTarget &t, const QString &key, const QString &value, QStringList &rest, QString *error)
{
    if (key == QLatin1String("host") || key == QLatin1String("hostaddr")) {
        t.host = value;
    } else if (key == QLatin1String("port")) {
        bool ok = false;
        t.port = value.toInt(&ok);
        if (!ok || t.port <= 0 || t.port > 65535) {
            *error = QStringLiteral("bad port \"%1\"").arg(value);
            return false;
        }
    } else if (key == QLatin1String("dbname")) {
        t.dbName = value;
    } else if (key == QLatin1String("user")) {
        t.user = value;
    } else if (key == QLatin1String("password")) {
        t.password = value;
    } else {
        rest << key + QLatin1Char('=') + value;
    }
    return true;
}

std::optional<DatabaseTarget> fromUrl(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = QStringLiteral("not a valid PostgreSQL URL");
        return std::nullopt;
    }
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Postgres;
    t.host = url.host();
    t.port = url.port(-1);
    t.user = url.userName();
    t.password = url.password();
    t.dbName = url.path().mid(1);
    QStringList rest;
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!takeKey(t, key, value, rest, error))
            return std::nullopt;
    }
    t.options = rest.join(QLatin1Char(';'));
    return t;
}

std::optional<DatabaseTarget> fromConninfo(const QString &text, QString *error)
{
    DatabaseTarget t;
    t.kind = DatabaseTarget::Kind::Postgres;
    QStringList rest;
    static const QRegularExpression word(QStringLiteral("\\s*([a-z_]+)\\s*=\\s*(\\S*)"));
    qsizetype at = 0;
    while (at < text.size()) {
        const auto m = word.match(text, at, QRegularExpression::NormalMatch,
                                  QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch()) {
            if (text.mid(at).trimmed().isEmpty())
                break;
            *error = QStringLiteral("cannot read connection words after \"%1\"").arg(text.left(at));
            return std::nullopt;
        }
        if (!takeKey(t, m.captured(1), m.captured(2), rest, error))
            return std::nullopt;
        at = m.capturedEnd();
    }
    t.options = rest.join(QLatin1Char(';'));
    return t;
}

} // namespace

std::optional<DatabaseTarget> DatabaseTarget::parse(const QString &text, QString *error)
{
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("empty database name");
        return std::nullopt;
    }
    std::optional<DatabaseTarget> target;
    if (isPostgresUrl(text))
        target = fromUrl(text, error);
    else if (looksLikeConninfo(text))
        target = fromConninfo(text, error);
    else
        target = DatabaseTarget{Kind::Sqlite, text, {}, -1, {}, {}, {}, {}};
    if (target && target->kind == Kind::Postgres && target->dbName.isEmpty()) {
        *error = QStringLiteral("the PostgreSQL connection names no database");
        return std::nullopt;
    }
    return target;
}

QString DatabaseTarget::describe() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite file %1").arg(path);
    return QStringLiteral("postgresql database %1 on %2:%3 as %4")
        .arg(dbName, host.isEmpty() ? QStringLiteral("local socket") : host,
             port > 0 ? QString::number(port) : QStringLiteral("default"),
             user.isEmpty() ? QStringLiteral("default user") : user);
}

void DatabaseTarget::applyTo(QSqlDatabase &db) const
{
    if (!host.isEmpty())
        db.setHostName(host);
    if (port > 0)
        db.setPort(port);
    db.setDatabaseName(dbName);
    db.setUserName(user);
    db.setPassword(password);
    db.setConnectOptions(options);
}
