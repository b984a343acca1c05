// Which address the host screen shows: the first IPv4 address that is not loopback, in the
// order the system lists its interfaces and their addresses.
#include "LocalAddress.h"

#include <QtTest>

using LocalAddress::InterfaceAddresses;

// Test columns hold their values as Qt metatypes, so the nested list is declared as one here, at
// global scope and ahead of the first addColumn and QFETCH that use it.
Q_DECLARE_METATYPE(InterfaceAddresses)

class TestLocalAddress : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before firstIpv4() and then calls that once per row. The outer list is the
    // interfaces, each inner list the addresses of one.
    void firstIpv4_data()
    {
        auto a = [](const char *text) { return QHostAddress(QString::fromLatin1(text)); };
        QTest::addColumn<InterfaceAddresses>("interfaces");
        QTest::addColumn<QString>("expected"); // empty: nothing qualifies

        QTest::newRow("no interfaces") << InterfaceAddresses{} << QString();
        QTest::newRow("interfaces without addresses") << InterfaceAddresses{{}, {}} << QString();
        QTest::newRow("only IPv6") << InterfaceAddresses{{a("2001:db8::5")}} << QString();
        QTest::newRow("IPv6 listed before IPv4")
            << InterfaceAddresses{{a("2001:db8::5"), a("192.168.1.20")}} << QStringLiteral("192.168.1.20");
        QTest::newRow("first interface wins")
            << InterfaceAddresses{{a("10.0.0.3")}, {a("192.168.1.20")}} << QStringLiteral("10.0.0.3");
        QTest::newRow("first address within an interface")
            << InterfaceAddresses{{a("172.16.4.1"), a("10.0.0.3")}} << QStringLiteral("172.16.4.1");
        QTest::newRow("loopback passed in is still skipped")
            << InterfaceAddresses{{a("127.0.0.5")}, {a("10.1.2.3")}} << QStringLiteral("10.1.2.3");
        // QHostAddress can convert this form to IPv4, so the choice has to go by the address's
        // protocol, not by whether toIPv4Address() succeeds.
        QTest::newRow("IPv4-mapped IPv6 is not IPv4") << InterfaceAddresses{{a("::ffff:10.9.9.9")}} << QString();
    }

    void firstIpv4()
    {
        QFETCH(InterfaceAddresses, interfaces);
        QFETCH(QString, expected);
        const std::optional<QString> found = LocalAddress::firstIpv4(interfaces);
        QCOMPARE(found.value_or(QString()), expected);
        // value_or() above makes no result and an empty string look alike; this tells them apart.
        QCOMPARE(found.has_value(), !expected.isEmpty());
    }

    void endpoints_data()
    {
        auto a = [](const char *text) { return QHostAddress(QString::fromLatin1(text)); };
        QTest::addColumn<InterfaceAddresses>("interfaces");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << InterfaceAddresses{} << 8 << QStringList();
        // The order stays interface by interface, without grouping by family. Brackets keep the
        // colons of an IPv6 address apart from the one before the port.
        QTest::newRow("both families, in order")
            << InterfaceAddresses{{a("192.168.1.20"), a("2001:db8::5")}, {a("10.0.0.3")}} << 8
            << QStringList{"192.168.1.20:28080", "[2001:db8::5]:28080", "10.0.0.3:28080"};
        // A scope such as %eth0 names an interface of this machine and means nothing to another
        // one.
        QTest::newRow("scope dropped") << InterfaceAddresses{{a("fd00::7%eth0")}} << 8
                                       << QStringList{"[fd00::7]:28080"};
        QTest::newRow("loopback skipped")
            << InterfaceAddresses{{a("127.0.0.1"), a("::1"), a("10.0.0.3")}} << 8 << QStringList{"10.0.0.3:28080"};
        // With three candidates and a limit of 2, the earliest two stay.
        QTest::newRow("at most max") << InterfaceAddresses{{a("10.0.0.1"), a("10.0.0.2"), a("10.0.0.3")}} << 2
                                     << QStringList{"10.0.0.1:28080", "10.0.0.2:28080"};
    }

    void endpoints()
    {
        QFETCH(InterfaceAddresses, interfaces);
        QFETCH(int, max);
        QFETCH(QStringList, expected);
        QCOMPARE(LocalAddress::endpoints(interfaces, 28080, max), expected);
    }

    // This machine's own list never offers loopback or link-local addresses.
    void systemListLeavesOutLoopbackAndLinkLocal()
    {
        // The addresses depend on the machine, so only properties that hold for any of them are
        // checked.
        for (const QList<QHostAddress> &addresses : LocalAddress::systemInterfaces()) {
            for (const QHostAddress &address : addresses) {
                QVERIFY2(!address.isLoopback(), qPrintable(address.toString()));
                QVERIFY2(!address.isLinkLocal(), qPrintable(address.toString()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalAddress)
#include "test_local_address.moc"
