// The rendezvous service's bookkeeping with explicit clocks: the device table's capacity,
// lifetime and source check, the per-address datagram allowance, the replay guard and the
// device secrets it reads from a real (SQLite) store.
#include "api/Credentials.h"
#include "rendezvous/DatagramRate.h"
#include "rendezvous/DeviceSecrets.h"
#include "rendezvous/RendezvousTable.h"
#include "rendezvous/ReplayGuard.h"
#include "store/StoreFactory.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The other two endpoints each differ from home in a single part, the address or the port, so a
// source check that compared just one of the two would fail a row below.
const RendezvousTable::Endpoint home{QHostAddress(QStringLiteral("10.0.0.1")), 5000};
const RendezvousTable::Endpoint elsewhere{QHostAddress(QStringLiteral("10.0.0.2")), 5000};
const RendezvousTable::Endpoint otherPort{QHostAddress(QStringLiteral("10.0.0.1")), 5001};

} // namespace

// Each slot builds the object it tests and passes the current time as a plain number of
// milliseconds, so nothing sleeps, boundaries are hit to the millisecond, and no slot depends on
// what an earlier one left behind.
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
    void rateCountsAnIpv6Slash64AsOne_data();
    void rateCountsAnIpv6Slash64AsOne();
    void replayRefusedWithinKeepTime();
    void replayGuardBounded();
    void secretsReadFromTheStore();
    void secretLookupsRationed();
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
    // Registered at 0 with a lifetime of 90000, so the heartbeat at 80000 is still in time and can
    // be refused for its source alone. Accepted, it moves the end to 170000 and the look-up at
    // 100000 succeeds; refused, the device still ends at 90000.
    QVERIFY(table.registerDevice(QStringLiteral("7"), home, QStringLiteral("k"), 0));
    QCOMPARE(table.heartbeat(QStringLiteral("7"), from, 80000), accepted);
    // An accepted heartbeat carries the device past its first lifetime.
    QCOMPARE(table.find(QStringLiteral("7"), 100000).has_value(), accepted);
    // A heartbeat renews a registration but does not create one, even from a good address.
    QVERIFY(!table.heartbeat(QStringLiteral("8"), home, 1000));
}

void RendezvousLimitsTest::silentDeviceIsForgotten()
{
    RendezvousTable table(10, 90000);
    table.registerDevice(QStringLiteral("7"), home, QStringLiteral("k"), 1000);
    // The lifetime is inclusive: 1000 + 90000 = 91000 is the last millisecond at which the device
    // is known.
    QVERIFY(table.find(QStringLiteral("7"), 91000));
    QVERIFY(!table.find(QStringLiteral("7"), 91001));
    QVERIFY(!table.heartbeat(QStringLiteral("7"), home, 91001)); // too late: register again
    // find and heartbeat judge the age themselves but leave the stale entry in place, which is why
    // expire still has one to remove and count.
    QCOMPARE(table.expire(91001), 1);
    QCOMPARE(table.size(), 0);
}

void RendezvousLimitsTest::fullTableRefusesNewDevicesOnly()
{
    RendezvousTable table(2, 90000);
    QVERIFY(table.registerDevice(QStringLiteral("1"), home, QStringLiteral("k"), 0));
    QVERIFY(table.registerDevice(QStringLiteral("2"), home, QStringLiteral("k"), 50000));
    // Both entries are live at 60000, device 1 until 90000 and device 2 until 140000, so there is
    // no room to give away.
    QVERIFY(!table.registerDevice(QStringLiteral("3"), home, QStringLiteral("k"), 60000));
    // A known device may register again in a full table, since it takes no new place; its source
    // is overwritten by the new one.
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
    // The three datagrams at 1000 to 1002 used up the allowance. The refused tries at 1500 and
    // 1999 do not prolong the wait, or the one at 2000 would fail.
    QVERIFY(!rate.admit(a, 1500));
    QVERIFY(rate.admit(b, 1500)); // each address has its own allowance
    QVERIFY(!rate.admit(a, 1999));
    QVERIFY(rate.admit(a, 2000)); // a new second
}

void RendezvousLimitsTest::rateCountsBoundedAddresses()
{
    // With 100 datagrams allowed per address, a refusal here can come only from the limit of two
    // tracked addresses. An address already tracked is still served while the table is full, and
    // the next second makes room for a new one.
    DatagramRate rate(100, 2);
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.1")), 0));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.2")), 0));
    QVERIFY(!rate.admit(QHostAddress(QStringLiteral("10.0.0.3")), 10));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.1")), 20));
    QVERIFY(rate.admit(QHostAddress(QStringLiteral("10.0.0.3")), 1000));
}

void RendezvousLimitsTest::rateCountsAnIpv6Slash64AsOne_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("shared");
    // The first four groups are the /64 prefix. The first row differs only after it, the second
    // only in its last group, 2 against 3.
    QTest::newRow("same /64") << "2001:db8:1:2::1" << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
    QTest::newRow("neighbouring /64") << "2001:db8:1:2::1" << "2001:db8:1:3::1" << false;
    // A mapped address counts as the IPv4 address inside it, so a host gains no second allowance
    // by the form its address arrives in.
    QTest::newRow("IPv4-mapped and IPv4") << "::ffff:10.0.0.1" << "10.0.0.1" << true;
    QTest::newRow("two IPv4") << "10.0.0.1" << "10.0.0.2" << false;
}

void RendezvousLimitsTest::rateCountsAnIpv6Slash64AsOne()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, shared);
    DatagramRate rate(2, 100);
    // Two datagrams spend the whole allowance of the first address, so the second is admitted at
    // the same instant only if it is counted apart.
    QVERIFY(rate.admit(QHostAddress(first), 0));
    QVERIFY(rate.admit(QHostAddress(first), 0));
    QCOMPARE(rate.admit(QHostAddress(second), 0), !shared);
}

void RendezvousLimitsTest::replayRefusedWithinKeepTime()
{
    ReplayGuard guard(100, 10, 121000);
    const QByteArray nonce(16, 'n');
    QVERIFY(guard.admit(7, nonce, 1000));
    QVERIFY(!guard.admit(7, nonce, 1000));
    // The keep time is inclusive: 1000 + 121000 = 122000 is the last millisecond at which the copy
    // is refused.
    QVERIFY(!guard.admit(7, nonce, 122000));
    QVERIFY(guard.admit(8, nonce, 1000)); // another device's nonces are its own
    QVERIFY(guard.admit(7, QByteArray(16, 'm'), 1000));
    QVERIFY(guard.admit(7, nonce, 122001)); // forgotten: the time window refuses such a copy now
    // The three nonces admitted at 1000 have all been dropped by now, leaving just the one
    // recorded at 122001.
    QCOMPARE(guard.size(), 1);
}

void RendezvousLimitsTest::replayGuardBounded()
{
    // Four nonces in all, two for one device, each kept for 1000 ms.
    ReplayGuard guard(4, 2, 1000);
    const auto nonce = [](int i) { return QByteArray(16, char('a' + i)); };
    QVERIFY(guard.admit(1, nonce(0), 0));
    QVERIFY(guard.admit(1, nonce(1), 0));
    QVERIFY(!guard.admit(1, nonce(2), 0)); // the device's share is used
    QVERIFY(guard.admit(2, nonce(0), 0));
    QVERIFY(guard.admit(3, nonce(0), 0));
    // Device 4 has used none of its own share. A full guard refuses the newcomer rather than evict
    // a nonce still being kept, because an evicted one could be replayed.
    QVERIFY(!guard.admit(4, nonce(0), 0)); // the whole guard is full
    QVERIFY(guard.admit(4, nonce(0), 1001));
    QVERIFY(guard.admit(1, nonce(2), 1001));
}

namespace {

// The members are destroyed in reverse order, so the store goes before the temporary directory
// that holds its file. A constructor cannot fail a test, so a store that did not open stays null,
// and callers check it before calling device().
struct ScratchStore
{
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    qint64 userId = 0;

    ScratchStore()
    {
        credentials::initialise();
        DatabaseTarget target;
        target.path = dir.path() + QStringLiteral("/secrets.sqlite");
        QString error;
        store = openStore(target, &error);
        if (store)
            store->createUser({QStringLiteral("u"), QStringLiteral("u"), {}, QStringLiteral("h"), 5}, 0, &userId);
    }

    qint64 device(const QString &uuid)
    {
        DeviceRecord record;
        record.userId = userId;
        record.uuid = uuid;
        return store->addDevice(record, 0);
    }
};

} // namespace

void RendezvousLimitsTest::secretsReadFromTheStore()
{
    ScratchStore db;
    QVERIFY(db.store);
    const qint64 withSecret = db.device(QStringLiteral("a"));
    const qint64 without = db.device(QStringLiteral("b"));
    db.store->setDeviceSecret(withSecret, QByteArray(32, 'a'));
    DeviceSecrets secrets(*db.store, DeviceSecrets::Limits());
    QByteArray secret;
    QCOMPARE(secrets.find(withSecret, 0, &secret), DeviceSecrets::Outcome::Found);
    QCOMPARE(secret, QByteArray(32, 'a'));
    // A device without a secret and one that does not exist get the same outcome.
    QCOMPARE(secrets.find(without, 0, &secret), DeviceSecrets::Outcome::Unknown);
    QCOMPARE(secrets.find(without + 100, 0, &secret), DeviceSecrets::Outcome::Unknown);

    // Replaced in the store: memory answers the old one until the bind tells it.
    db.store->setDeviceSecret(withSecret, QByteArray(32, 'b'));
    db.store->setDeviceSecret(without, QByteArray(32, 'c'));
    QCOMPARE(secrets.find(withSecret, 10, &secret), DeviceSecrets::Outcome::Found);
    QCOMPARE(secret, QByteArray(32, 'a'));
    secrets.secretReplaced(withSecret);
    // A remembered absence has to be dropped as well, or the device would stay Unknown after
    // gaining its first secret.
    secrets.secretReplaced(without);
    QCOMPARE(secrets.find(withSecret, 10, &secret), DeviceSecrets::Outcome::Found);
    QCOMPARE(secret, QByteArray(32, 'b'));
    QCOMPARE(secrets.find(without, 10, &secret), DeviceSecrets::Outcome::Found);
    QCOMPARE(secret, QByteArray(32, 'c'));
}

// Devices that are not in memory cost a store look-up each, and only so many are made a second;
// what was learnt, a device's absence included, is answered from memory meanwhile.
void RendezvousLimitsTest::secretLookupsRationed()
{
    ScratchStore db;
    QVERIFY(db.store);
    const qint64 real = db.device(QStringLiteral("real"));
    db.store->setDeviceSecret(real, QByteArray(32, 'r'));
    DeviceSecrets::Limits limits;
    limits.lookupsPerSecond = 5;
    limits.capacity = 8;
    DeviceSecrets secrets(*db.store, limits);
    QByteArray secret;
    // This look-up spends one of the five allowed at time 0, leaving four for the loop below.
    QCOMPARE(secrets.find(real, 0, &secret), DeviceSecrets::Outcome::Found);
    int unknown = 0;
    int deferred = 0;
    for (qint64 fake = 1000; fake < 1100; ++fake) {
        const auto outcome = secrets.find(fake, 0, &secret);
        unknown += outcome == DeviceSecrets::Outcome::Unknown;
        deferred += outcome == DeviceSecrets::Outcome::Deferred;
    }
    // Devices 1000 to 1003 are looked up and found missing; the other 96 are Deferred, which says
    // that the store was not asked, not that the device is absent.
    QCOMPARE(unknown, 4);
    QCOMPARE(deferred, 96);
    QCOMPARE(secrets.find(1000, 500, &secret), DeviceSecrets::Outcome::Unknown); // remembered
    QCOMPARE(secrets.find(real, 500, &secret), DeviceSecrets::Outcome::Found);
    // Half a second at five a second gives back 2.5 look-ups, enough for 2000 and 2001 but not
    // 2002. The two answers from memory just above cost nothing, or 2001 would already be
    // deferred.
    QCOMPARE(secrets.find(2000, 500, &secret), DeviceSecrets::Outcome::Unknown); // 2.5 refilled
    QCOMPARE(secrets.find(2001, 500, &secret), DeviceSecrets::Outcome::Unknown);
    QCOMPARE(secrets.find(2002, 500, &secret), DeviceSecrets::Outcome::Deferred);

    // Memory stays within its capacity; a known device survives the unknown ones' eviction.
    for (qint64 fake = 3000; fake < 3100; ++fake)
        secrets.find(fake, 100000 + (fake - 3000) * 1000, &secret);
    QVERIFY(secrets.size() <= limits.capacity);
    QCOMPARE(secrets.find(real, 200000, &secret), DeviceSecrets::Outcome::Found);
}

QTEST_GUILESS_MAIN(RendezvousLimitsTest)
#include "test_rendezvous_limits.moc"
