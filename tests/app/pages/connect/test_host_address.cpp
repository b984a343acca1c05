/*
 * Runs HostAddress::parse() on one text per table row and compares the host and port it returns.
 * Text is cut at colons: the first piece is the host, the second the port, and 28080 stands in
 * when that second piece is absent, empty or not a number. Qt Test calls split() once for each row
 * that split_data() adds.
 */
#include "HostAddress.h"

#include <QTest>

class TestHostAddress : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
};

void TestHostAddress::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("no port") << "10.0.0.5"
                             << "10.0.0.5" << 28080;
    QTest::newRow("port") << "10.0.0.5:80"
                          << "10.0.0.5" << 80;
    QTest::newRow("letters for a port") << "10.0.0.5:abc"
                                        << "10.0.0.5" << 28080;
    QTest::newRow("trailing colon") << "10.0.0.5:"
                                    << "10.0.0.5" << 28080;
    QTest::newRow("extra pieces ignored") << "a:1:2"
                                          << "a" << 1;
    QTest::newRow("spaces around") << "  127.0.0.1:28080 "
                                   << "127.0.0.1" << 28080;
    // The host is what precedes the first colon, here nothing, and the empty second piece gives
    // the default port.
    QTest::newRow("ipv6 loopback") << "::1"
                                   << "" << 28080;
    QTest::newRow("port out of range kept") << "h:70000"
                                            << "h" << 70000;
    QTest::newRow("name") << "desk.example:9"
                          << "desk.example" << 9;
}

void TestHostAddress::split()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const HostAddress address = HostAddress::parse(text);
    QCOMPARE(address.host, host);
    QCOMPARE(address.port, port);
}

QTEST_APPLESS_MAIN(TestHostAddress)
#include "test_host_address.moc"
