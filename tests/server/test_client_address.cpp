// Which client a request is counted against: address groups and X-Forwarded-For behind a
// trusted proxy.
#include "api/ClientAddress.h"

#include <QTest>

class ClientAddressTest : public QObject
{
    Q_OBJECT

private slots:
    void groups_data();
    void groups();
    void resolve_data();
    void resolve();
};

void ClientAddressTest::groups_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("group");

    QTest::newRow("IPv4") << "203.0.113.7"
                          << "203.0.113.7";
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:203.0.113.7"
                                           << "203.0.113.7";
    QTest::newRow("IPv6 by its /64") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                                     << "2001:db8:1:2::/64";
    QTest::newRow("same /64, other host") << "2001:db8:1:2::1"
                                          << "2001:db8:1:2::/64";
    QTest::newRow("next /64") << "2001:db8:1:3::1"
                              << "2001:db8:1:3::/64";
}

void ClientAddressTest::groups()
{
    QFETCH(QString, address);
    QFETCH(QString, group);
    QCOMPARE(clientAddress::groupOf(QHostAddress(address)), group);
}

void ClientAddressTest::resolve_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("client");

    QTest::newRow("no proxy: the header is ignored") << "198.51.100.1" << QByteArray("203.0.113.7") << "198.51.100.1";
    QTest::newRow("trusted proxy") << "10.0.0.1" << QByteArray("203.0.113.7") << "203.0.113.7";
    QTest::newRow("client-made entries on the left are ignored")
        << "10.0.0.1" << QByteArray("1.2.3.4, 203.0.113.7") << "203.0.113.7";
    QTest::newRow("chain of trusted proxies") << "10.0.0.1" << QByteArray("203.0.113.7, 10.0.0.2") << "203.0.113.7";
    QTest::newRow("IPv6 client in brackets") << "10.0.0.1" << QByteArray("[2001:db8::5]") << "2001:db8::5";
    QTest::newRow("no header") << "10.0.0.1" << QByteArray() << "10.0.0.1";
    QTest::newRow("unreadable header") << "10.0.0.1" << QByteArray("unknown") << "10.0.0.1";
    QTest::newRow("IPv4-mapped proxy") << "::ffff:10.0.0.1" << QByteArray("203.0.113.7") << "203.0.113.7";
}

void ClientAddressTest::resolve()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, client);
    const QList<QHostAddress> proxies{QHostAddress(QStringLiteral("10.0.0.1")),
                                      QHostAddress(QStringLiteral("10.0.0.2"))};
    QCOMPARE(clientAddress::resolve(QHostAddress(peer), forwardedFor, proxies), QHostAddress(client));
}

QTEST_GUILESS_MAIN(ClientAddressTest)
#include "test_client_address.moc"
