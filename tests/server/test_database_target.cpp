// Reading --db: SQLite paths, PostgreSQL URLs and key=value connection words.
#include "store/DatabaseTarget.h"

#include <QTest>

class DatabaseTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void DatabaseTargetTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("dbName");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");

    QTest::newRow("sqlite file") << "/var/lib/tarvo/server.sqlite" << true << false << "/var/lib/tarvo/server.sqlite"
                                 << "" << -1 << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("relative sqlite file") << "data.db" << true << false << "data.db"
                                          << "" << -1 << ""
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("url") << "postgresql://tarvo:s%40cret@127.0.0.1:5433/accounts" << true << true << ""
                         << "127.0.0.1" << 5433 << "accounts"
                         << "tarvo"
                         << "s@cret"
                         << "";
    QTest::newRow("short scheme, options")
        << "postgres://u@localhost/db?connect_timeout=5&sslmode=disable" << true << true << ""
        << "localhost" << -1 << "db"
        << "u"
        << ""
        << "connect_timeout=5;sslmode=disable";
    QTest::newRow("url without database") << "postgresql://u@localhost:5432/" << false << true << ""
                                          << "" << -1 << ""
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("key=value words") << "host=127.0.0.1 port=5999 dbname=t user=postgres connect_timeout=3" << true
                                     << true << ""
                                     << "127.0.0.1" << 5999 << "t"
                                     << "postgres"
                                     << ""
                                     << "connect_timeout=3";
    QTest::newRow("words, bad port") << "host=h port=99999 dbname=t" << false << true << ""
                                     << "" << -1 << ""
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("words without database") << "host=h user=u" << false << true << ""
                                            << "" << -1 << ""
                                            << ""
                                            << ""
                                            << "";
    QTest::newRow("words with junk") << "dbname=t !!!" << false << true << ""
                                     << "" << -1 << ""
                                     << ""
                                     << ""
                                     << "";
    QTest::newRow("empty") << "  " << false << false << ""
                           << "" << -1 << ""
                           << ""
                           << ""
                           << "";
}

void DatabaseTargetTest::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, postgres);
    QFETCH(QString, path);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, dbName);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, options);

    QString error;
    const auto target = DatabaseTarget::parse(text, &error);
    QCOMPARE(target.has_value(), valid);
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(target->kind == DatabaseTarget::Kind::Postgres, postgres);
    QCOMPARE(target->path, path);
    QCOMPARE(target->host, host);
    QCOMPARE(target->port, port);
    QCOMPARE(target->dbName, dbName);
    QCOMPARE(target->user, user);
    QCOMPARE(target->password, password);
    QCOMPARE(target->options, options);
    QVERIFY(!target->describe().contains(QStringLiteral("cret")));
}

QTEST_GUILESS_MAIN(DatabaseTargetTest)
#include "test_database_target.moc"
