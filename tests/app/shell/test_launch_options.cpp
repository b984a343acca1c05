#include "LaunchOptions.h"

#include <QTest>

using Start = LaunchOptions::Start;
Q_DECLARE_METATYPE(LaunchOptions::Start)

class TestLaunchOptions : public QObject
{
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestLaunchOptions::accepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Start>("start");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");

    QTest::newRow("nothing") << QStringList{} << Start::Gate << "" << 0 << "" << false << false;
    QTest::newRow("help") << QStringList{"--help"} << Start::Gate << "" << 0 << "" << true << false;
    QTest::newRow("version") << QStringList{"--version"} << Start::Gate << "" << 0 << "" << false << true;
    QTest::newRow("version with a start")
        << QStringList{"--share", "--version"} << Start::Share << "" << 28080 << "" << false << true;
    QTest::newRow("connect with port") << QStringList{"--connect", "10.0.0.5:5901"} << Start::Connect << "10.0.0.5"
                                       << 5901 << "" << false << false;
    QTest::newRow("connect joined") << QStringList{"--connect=host.lan"} << Start::Connect << "host.lan" << 28080 << ""
                                    << false << false;
    QTest::newRow("connect bad port") << QStringList{"--connect", "h:abc"} << Start::Connect << "h" << 28080 << ""
                                      << false << false;
    QTest::newRow("connect port out of range")
        << QStringList{"--connect", "h:70000"} << Start::Connect << "h" << 28080 << "" << false << false;
    QTest::newRow("share") << QStringList{"--share"} << Start::Share << "" << 28080 << "" << false << false;
    QTest::newRow("share with port") << QStringList{"--share", "--port", "28090"} << Start::Share << "" << 28090 << ""
                                     << false << false;
    QTest::newRow("port before share") << QStringList{"--port=28091", "--share"} << Start::Share << "" << 28091 << ""
                                       << false << false;
    QTest::newRow("route") << QStringList{"--route", "/settings"} << Start::Route << "" << 0 << "/settings" << false
                           << false;
}

void TestLaunchOptions::accepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(Start, start);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, route);
    QFETCH(bool, help);
    QFETCH(bool, version);

    QString error;
    const auto options = LaunchOptions::parse(arguments, &error);
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(options->start, start);
    QCOMPARE(options->host, host);
    QCOMPARE(options->port, port);
    QCOMPARE(options->route, route);
    QCOMPARE(options->help, help);
    QCOMPARE(options->version, version);
}

void TestLaunchOptions::refused_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("unknown") << QStringList{"--fullscreen"};
    QTest::newRow("bare word") << QStringList{"10.0.0.5"};
    QTest::newRow("connect without value") << QStringList{"--connect"};
    QTest::newRow("connect empty host") << QStringList{"--connect", ":80"};
    QTest::newRow("port without share") << QStringList{"--port", "1"};
    QTest::newRow("port not a number") << QStringList{"--share", "--port", "x"};
    QTest::newRow("port zero") << QStringList{"--share", "--port", "0"};
    QTest::newRow("port too large") << QStringList{"--share", "--port=65536"};
    QTest::newRow("port without value") << QStringList{"--share", "--port"};
    QTest::newRow("two starts") << QStringList{"--share", "--connect", "h"};
    QTest::newRow("route without name") << QStringList{"--route"};
    QTest::newRow("help with a value") << QStringList{"--help=yes"};
    QTest::newRow("version with a value") << QStringList{"--version=1"};
}

void TestLaunchOptions::refused()
{
    QFETCH(QStringList, arguments);
    QString error;
    QVERIFY(!LaunchOptions::parse(arguments, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

QTEST_APPLESS_MAIN(TestLaunchOptions)
#include "test_launch_options.moc"
