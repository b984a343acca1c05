// The rendezvous service's bookkeeping with explicit clocks: the device table's capacity,
// lifetime and source check, and the per-address datagram allowance.
#include "rendezvous/DatagramRate.h"
#include "rendezvous/RendezvousTable.h"

#include <QTest>

namespace {

const RendezvousTable::Endpoint home{QHostAddress(QStringLiteral("10.0.0.1")), 5000};
const RendezvousTable::Endpoint elsewhere{QHostAddress(QStringLiteral("10.0.0.2")), 5000};
const RendezvousTable::Endpoint otherPort{QHostAddress(QStringLiteral("10.0.0.1")), 5001};

} // namespace

class RendezvousLimitsTest : public QObject
{
    Q_OBJECT

private slots:
    void heartbeatOnlyFromRegisteredSource_data();
    void heartbeatOnlyFromRegisteredSource();
    void silentDeviceIsForgotten();
    void fullTableRefusesNewDevicesOnly();
    void rateAllowancePerAddressPerSecond();
    void rateCountsBoundedAddresses();
};

void RendezvousLimitsTest::heartbeatOnlyFromRegisteredSource_data()
{
    QTest::addColumn<RendezvousTable::Endpoint>("from");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("same address and port") << home << true;
    QTest::newRow("another address") << elsewhere << false;
    QTest::newRow("another port") << otherPort << false;
}

void RendezvousLimitsTest::heartbeatOnlyFromRegisteredSource()
{
    QFETCH(RendezvousTable::Endpoint, from);
    QFETCH(bool, accepted);
    RendezvousTable table(10, 90000);
    QVERIFY(table.registerDevice(QStringLiteral("7"), home, QStringLiteral("k"), 0));
    QCOMPARE(table.heartbeat(QStringLiteral("7"), from, 80000), accepted);
    // An accepted heartbeat carries the device past its first lifetime.
    QCOMPARE(table.find(QStringLiteral("7"), 100000).has_value(), accepted);
    QVERIFY(!table.heartbeat(QStringLiteral("8"), home, 1000));
}

void RendezvousLimitsTest::silentDeviceIsForgotten()
{
    RendezvousTable table(10, 90000);
    table.registerDevice(QStringLiteral("7"), home, QStringLiteral("k"), 1000);
    QVERIFY(table.find(QStringLiteral("7"), 91000));
    QVERIFY(!table.find(QStringLiteral("7"), 91001));
    QVERIFY(!table.heartbeat(QStringLiteral("7"), home, 91001)); // too late: register again
    QCOMPARE(table.expire(91001), 1);
    QCOMPARE(table.size(), 0);
}

void RendezvousLimitsTest::fullTableRefusesNewDevicesOnly()
{
    RendezvousTable table(2, 90000);
    QVERIFY(table.registerDevice(QStringLiteral("1"), home, QStringLiteral("k"), 0));
    QVERIFY(table.registerDevice(QStringLiteral("2"), home, QStringLiteral("k"), 50000));
    QVERIFY(!table.registerDevice(QStringLiteral("3"), home, QStringLiteral("k"), 60000));
    QVERIFY(table.registerDevice(QStringLiteral("2"), elsewhere, QStringLiteral("k2"), 60000));
    QCOMPARE(table.find(QStringLiteral("2"), 60000)->source, elsewhere);
    // Once device 1 has gone silent for its lifetime, its room is given to a new one.
    QVERIFY(table.registerDevice(QStringLiteral("3"), home, QStringLiteral("k"), 95000));
    QCOMPARE(table.size(), 2);
    QVERIFY(!table.find(QStringLiteral("1"), 95000));
}

void RendezvousLimitsTest::rateAllowancePerAddressPerSecond()
{
    DatagramRate rate(3, 100);
    const QHostAddress a(QStringLiteral("10.0.0.1"));
    const QHostAddress b(QStringLiteral("10.0.0.2"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(rate.admit(a, 1000 + i));
    QVERIFY(!rate.admit(a, 1500));
    QVERIFY(rate.admit(b, 1500)); // each address has its own allowance
    QVERIFY(!rate.admit(a, 1999));
    QVERIFY(rate.admit(a, 2000)); // a new second
}

void RendezvousLimitsTest::rateCountsBoundedAddresses()
{
    DatagramRate rate(100, 2);
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.1")), 0));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.2")), 0));
    QVERIFY(!rate.admit(QHostAddress(QStringLiteral("10.0.0.3")), 10));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.1")), 20));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.3")), 1000));
}

QTEST_GUILESS_MAIN(RendezvousLimitsTest)
#include "test_rendezvous_limits.moc"
