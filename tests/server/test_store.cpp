// The store on a real database: SQLite in a temporary folder, and PostgreSQL when TARVO_TEST_PG
// names a server (a fresh database per run). Covers what the API cannot show from outside:
// schema versions, token expiry, uniqueness under the constraints.
#include "ScratchPostgres.h"
#include "api/Authenticator.h"
#include "api/Credentials.h"
#include "store/Migrations.h"
#include "store/StoreFactory.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

// A throw-away database of the given kind; "" target when it cannot be had here.
class ScratchDatabase
{
public:
    // Any kind other than "sqlite" is treated as PostgreSQL. The SQLite branch leaves m_postgres
    // null, and isSqlite() relies on exactly that.
    explicit ScratchDatabase(const QString &kind)
    {
        if (kind == QLatin1String("sqlite")) {
            // Only the path is chosen here; the file comes into being when a store or connection
            // opens it, and it goes with m_dir.
            m_target.path = m_dir.path() + QStringLiteral("/store.sqlite");
            m_ok = true;
            return;
        }
        m_postgres = std::make_unique<ScratchPostgres>(QStringLiteral("tarvo_store_"));
        m_ok = m_postgres->ok();
        m_target = m_postgres->target();
    }
    bool ok() const { return m_ok; }
    const DatabaseTarget &target() const { return m_target; }
    bool isSqlite() const { return !m_postgres; }

private:
    // The folder lives as long as this object, so a test must declare its store after its
    // ScratchDatabase: locals are destroyed in reverse order and the store then closes first.
    QTemporaryDir m_dir;
    std::unique_ptr<ScratchPostgres> m_postgres;
    DatabaseTarget m_target;
    bool m_ok = false;
};

// The second field is the lower-cased name used as the uniqueness key, so "Lee" and "LEE" both
// give "lee". "hash" is mere filler, as no test here checks a password, and 5 is the device quota
// that reopenKeepsData reads back.
NewUser newUser(const QString &name, const QString &email = {})
{
    return {name, name.toLower(), email, QStringLiteral("hash"), 5};
}

// A new account with a device for each uuid, added at `now`; the account's id in *userId.
// Nothing when the account could not be created.
std::vector<qint64> accountWithDevices(Store &store, const QString &name, std::initializer_list<const char *> uuids,
                                       qint64 now, qint64 *userId)
{
    // Ids are returned in the order of the uuids, so callers can index them by position. They
    // compare the size first, because a failed account gives an empty vector.
    std::vector<qint64> devices;
    if (store.createUser(newUser(name), now, userId) != CreateUserOutcome::Created)
        return devices;
    for (const char *uuid : uuids) {
        DeviceRecord device;
        device.userId = *userId;
        device.uuid = QString::fromLatin1(uuid);
        devices.push_back(store.addDevice(device, now));
    }
    return devices;
}

} // namespace

// Qt Test calls each _data slot before its test and runs the test once per row, so tests paired
// with backends() run on both databases. privateFiles has no such slot and runs once. backends()
// and open() are not slots, which keeps Qt Test from running them as tests.
class StoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reopenKeepsData_data() { backends(); }
    void reopenKeepsData();
    void uniqueness_data() { backends(); }
    void uniqueness();
    void tokenExpiry_data() { backends(); }
    void tokenExpiry();
    void latestFrameOnly_data() { backends(); }
    void latestFrameOnly();
    void stalePreviews_data() { backends(); }
    void stalePreviews();
    void usernameKeys_data() { backends(); }
    void usernameKeys();
    void devicesBeforeFingerprints_data() { backends(); }
    void devicesBeforeFingerprints();
    void secretAndAddresses_data() { backends(); }
    void secretAndAddresses();
    void sharedRegistrations_data() { backends(); }
    void sharedRegistrations();
    void privateFiles();

private:
    void backends();
    std::unique_ptr<Store> open(ScratchDatabase &db);
};

// Runs once before the other tests; if it fails, Qt Test runs none of them.
void StoreTest::initTestCase()
{
    QVERIFY(credentials::initialise());
}

// The column name and type must match the QFETCH in SCRATCH, which turns the row's value into a
// ScratchDatabase.
void StoreTest::backends()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

// Returns null on failure after printing the reason. The caller has to check with QVERIFY, since
// that macro ends only the function it stands in.
std::unique_ptr<Store> StoreTest::open(ScratchDatabase &db)
{
    QString error;
    auto store = openStore(db.target(), &error);
    if (!store)
        qWarning("cannot open the store: %s", qPrintable(error));
    return store;
}

// A macro and not a function, because QFETCH declares `kind` in the test's own scope and `db` has
// to live until the test ends. Use it once, at the top of a test that has a _data slot.
#define SCRATCH(db)                                                                                                    \
    QFETCH(QString, kind);                                                                                             \
    ScratchDatabase db(kind);                                                                                          \
    if (!db.ok())                                                                                                      \
        SKIP_OR_FAIL_WITHOUT_POSTGRES("no PostgreSQL here (scripts/test-postgres.sh sets TARVO_TEST_PG)");

void StoreTest::reopenKeepsData()
{
    SCRATCH(db);
    qint64 id = 0;
    {
        // The inner scope destroys the first store before the second opens, so what is read later
        // comes from the database and not from a live object.
        auto store = open(db);
        QVERIFY(store);
        QCOMPARE(store->createUser(newUser(QStringLiteral("kim")), 100, &id), CreateUserOutcome::Created);
    }
    auto store = open(db); // migrations run again and must change nothing
    QVERIFY(store);
    const auto user = store->userById(id);
    QVERIFY(user);
    QCOMPARE(user->username, QStringLiteral("kim"));
    QCOMPARE(user->deviceQuota, 5);
}

void StoreTest::uniqueness()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 id = 0;
    QCOMPARE(store->createUser(newUser(QStringLiteral("Lee"), QStringLiteral("lee@example.com")), 1, &id),
             CreateUserOutcome::Created);
    // Differs from "Lee" only in case, and clashes because both names have the key "lee".
    QCOMPARE(store->createUser(newUser(QStringLiteral("LEE")), 1, &id), CreateUserOutcome::UsernameTaken);
    // The name is new, so the address alone can cause the refusal.
    QCOMPARE(store->createUser(newUser(QStringLiteral("lee2"), QStringLiteral("lee@example.com")), 1, &id),
             CreateUserOutcome::EmailTaken);
    // Many users without an e-mail address.
    QCOMPARE(store->createUser(newUser(QStringLiteral("max")), 1, &id), CreateUserOutcome::Created);
    // Together with max this makes two accounts with an empty address, which must not count as
    // duplicates of each other. From here on `id` is ned's, and the device below belongs to him.
    QCOMPARE(store->createUser(newUser(QStringLiteral("ned")), 1, &id), CreateUserOutcome::Created);

    DeviceRecord device;
    device.userId = id;
    device.uuid = QStringLiteral("machine");
    device.name = QStringLiteral("n");
    const qint64 first = store->addDevice(device, 1);
    // A duplicate device is reported by an exception, unlike a duplicate user, which createUser
    // reports by its outcome. The checks after it show that the first row is still there and still
    // the only one.
    QVERIFY_THROWS_EXCEPTION(StoreError, store->addDevice(device, 2)); // one row per machine and account
    QCOMPARE(store->deviceByUuid(id, QStringLiteral("machine"))->id, first);
    QCOMPARE(store->deviceCount(id), 1);
}

void StoreTest::tokenExpiry()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 id = 0;
    QCOMPARE(store->createUser(newUser(QStringLiteral("otto")), 0, &id), CreateUserOutcome::Created);
    Authenticator auth(*store, 30);
    const qint64 issuedAt = 1'000'000;
    // 30 days in seconds, 2,592,000, matching the 30 given to the Authenticator. Issued at
    // 1,000,000, the token runs out at 3,592,000.
    const qint64 lifetime = 30 * 24 * 3600;
    const QString token = auth.issue(id, issuedAt);

    const QByteArray header = "Bearer " + token.toLatin1();
    // 3,591,999 is the last second at which the token is accepted; at 3,592,000 it is refused.
    QCOMPARE(auth.userFor(header, issuedAt + lifetime - 1), std::optional<qint64>(id));
    // The scheme name is matched without regard to case, and extra spaces around the token are
    // ignored.
    QCOMPARE(auth.userFor("bearer  " + token.toLatin1() + " ", issuedAt), std::optional<qint64>(id));
    QCOMPARE(auth.userFor(header, issuedAt + lifetime), std::nullopt);
    QCOMPARE(auth.userFor("Basic " + token.toLatin1(), issuedAt), std::nullopt);
    QCOMPARE(auth.userFor(header + "x", issuedAt), std::nullopt);
    // Expired tokens are swept; a swept token is gone for good.
    QCOMPARE(store->deleteExpiredTokens(issuedAt + lifetime - 1), 0);
    // The sweep uses the same boundary as the check: nothing goes at 3,591,999, while the token
    // goes at 3,592,000, the first second it is refused.
    QCOMPARE(store->deleteExpiredTokens(issuedAt + lifetime), 1);
    // Asks for the time of issue, when the expiry alone would still let the token pass, so the
    // refusal proves that the row is gone.
    QCOMPARE(auth.userFor(header, issuedAt), std::nullopt);
}

void StoreTest::latestFrameOnly()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 id = 0;
    QCOMPARE(store->createUser(newUser(QStringLiteral("pia")), 0, &id), CreateUserOutcome::Created);
    DeviceRecord device;
    device.userId = id;
    device.uuid = QStringLiteral("m");
    const qint64 deviceId = store->addDevice(device, 0);
    QCOMPARE(store->latestFrame(deviceId), std::nullopt);
    QCOMPARE(store->previewInfo(deviceId), std::nullopt);
    // The explicit length matters: without it the QByteArray would end at the first zero byte and
    // hold only two bytes.
    const QByteArray binary("\xFF\xD8\x00\x01\x02\xFF", 6); // zero bytes must survive
    store->putFrame(deviceId, binary, QStringLiteral("\"a\""), 1);
    // The second frame is twice as long and has another etag and time, so a leftover of the first
    // would show in any of the three checks below. The quotes are part of the etag's value.
    store->putFrame(deviceId, binary + binary, QStringLiteral("\"b\""), 2);
    QCOMPARE(store->latestFrame(deviceId), std::optional<QByteArray>(binary + binary));
    QCOMPARE(store->previewInfo(deviceId)->etag, QStringLiteral("\"b\""));
    QCOMPARE(store->previewInfo(deviceId)->takenAt, qint64(2));
    QVERIFY(store->deletePreview(deviceId));
    // The result tells whether there was a preview to delete, so a second call gives false and is
    // not an error.
    QVERIFY(!store->deletePreview(deviceId));
    QCOMPARE(store->latestFrame(deviceId), std::nullopt);
}

// A preview goes with the device's presence: never seen or last seen before the limit, its
// preview is swept; seen since, it stays.
void StoreTest::stalePreviews()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 id = 0;
    const std::vector<qint64> devices = accountWithDevices(*store, QStringLiteral("uma"), {"never", "long-ago", "just-now"},
                                                           0, &id);
    QCOMPARE(devices.size(), size_t(3));
    // All previews get the same time, 1, so only the devices' last-seen times can decide which are
    // swept.
    for (const qint64 device : devices)
        store->putFrame(device, QByteArray("\xFF\xD8", 2), QStringLiteral("\"t\""), 1);
    store->touchDevice(devices[1], 100, std::nullopt);
    store->touchDevice(devices[2], 200, std::nullopt);
    // With the limit at 150, the device never seen and the one seen at 100 lose their previews,
    // which makes 2; the one seen at 200 keeps its own.
    QCOMPARE(store->deleteStalePreviews(150), 2);
    QCOMPARE(store->latestFrame(devices[0]), std::nullopt);
    QCOMPARE(store->latestFrame(devices[1]), std::nullopt);
    QVERIFY(store->latestFrame(devices[2]));
    QCOMPARE(store->deleteStalePreviews(150), 0);

    // The watch time belongs to the account, not to a device, and is empty until it is first set.
    QCOMPARE(store->watchedUntil(id), std::nullopt);
    store->setWatchedUntil(id, 300);
    QCOMPARE(store->watchedUntil(id), std::optional<qint64>(300));
}

void StoreTest::usernameKeys()
{
    SCRATCH(db);
    std::unique_ptr<Store> store = open(db);
    QVERIFY(store);
    QVERIFY(store->usernameKeys().empty());
    qint64 id = 0;
    QCOMPARE(store->createUser(newUser(QStringLiteral("Alice")), 1, &id), CreateUserOutcome::Created);
    QCOMPARE(store->createUser(newUser(QStringLiteral("bob")), 1, &id), CreateUserOutcome::Created);
    std::vector<QString> keys = store->usernameKeys();
    // Sorted here so that the test does not depend on the order in which the store returns the
    // keys.
    std::sort(keys.begin(), keys.end());
    QCOMPARE(keys, (std::vector<QString>{QStringLiteral("alice"), QStringLiteral("bob")}));
}

// A database an older server left, at schema version 1 with a device in it: the step that adds
// fingerprints keeps the device as it was, with none known, and a heartbeat can then set one.
void StoreTest::devicesBeforeFingerprints()
{
    SCRATCH(db);
    // A named connection stays apart from Qt's default one and can be removed by its name below.
    const QString connection = QStringLiteral("older-server");
    {
        // `older` and `q` must be destroyed before removeDatabase() is called, or Qt warns that
        // the connection is still in use; hence the scope.
        QSqlDatabase older = QSqlDatabase::addDatabase(
            db.isSqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), connection);
        if (db.isSqlite())
            older.setDatabaseName(db.target().path);
        else
            db.target().applyTo(older);
        QVERIFY2(older.open(), qPrintable(older.lastError().text()));
        // The last argument stops the migration at version 1, and the result is the version
        // reached. Opening the store later runs the remaining steps over these rows.
        QCOMPARE(migrateSchema(older, db.isSqlite() ? sqliteDialect() : postgresDialect(), 1), 1);
        QSqlQuery q(older);
        // Plain SQL, limited to columns that version 1 has. The ids are fixed by hand, 7 for the
        // user and 3 for the device, so that the store can be asked for them later.
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO users (id, username, username_key, password_hash, device_quota,"
                                       " created_at) VALUES (7, 'rita', 'rita', 'hash', 5, 1)")),
                 qPrintable(q.lastError().text()));
        // The non-ASCII name also checks that text comes through the migration and both drivers
        // unharmed.
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO devices (id, user_id, uuid, name, os_type, hostname, created_at,"
                                       " last_seen) VALUES (3, 7, 'rita-pc', '被控端', 'linux', 'desk', 1, 500)")),
                 qPrintable(q.lastError().text()));
        older.close();
    }
    QSqlDatabase::removeDatabase(connection);

    auto store = open(db);
    QVERIFY(store);
    auto device = store->deviceById(3);
    QVERIFY(device);
    QCOMPARE(device->userId, qint64(7));
    QCOMPARE(device->uuid, QStringLiteral("rita-pc"));
    QCOMPARE(device->name, QStringLiteral("被控端"));
    QCOMPARE(device->hostname, QStringLiteral("desk"));
    QCOMPARE(device->lastSeen, std::optional<qint64>(500));
    QCOMPARE(device->fingerprint, std::nullopt);
    QCOMPARE(store->deviceSecret(3), std::nullopt); // it has to bind again to get one
    QVERIFY(device->addresses.isEmpty());

    // SHA-256 written as hex gives 64 lower-case characters.
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash("rita's key", QCryptographicHash::Sha256).toHex());
    store->touchDevice(3, 600, fingerprint);
    device = store->deviceById(3);
    QCOMPARE(device->fingerprint, std::optional<QString>(fingerprint));
    QCOMPARE(device->lastSeen, std::optional<qint64>(600));
}

// The secret is stored as raw bytes and replaced whole; the address list is replaced by the
// heartbeat that carries one and left alone by one that carries none.
void StoreTest::secretAndAddresses()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 userId = 0;
    QCOMPARE(store->createUser(newUser(QStringLiteral("sam")), 1, &userId), CreateUserOutcome::Created);
    DeviceRecord device;
    device.userId = userId;
    device.uuid = QStringLiteral("sam-pc");
    const qint64 id = store->addDevice(device, 1);
    QCOMPARE(store->deviceSecret(id), std::nullopt);
    // An id without a device gives the same empty answer as a device without a secret, and does
    // not throw.
    QCOMPARE(store->deviceSecret(id + 1), std::nullopt);

    // 2 + 29 + 1 = 32 bytes. The zeros at both ends and the 0xff, which is not valid UTF-8, would
    // be lost or changed if the secret were handled as text anywhere.
    const QByteArray first = QByteArray("\x00\xff", 2) + QByteArray(29, 's') + QByteArray(1, '\0');
    const QByteArray second(32, '\x7f');
    store->setDeviceSecret(id, first);
    QCOMPARE(store->deviceSecret(id), std::optional<QByteArray>(first));
    store->setDeviceSecret(id, second);
    QCOMPARE(store->deviceSecret(id), std::optional<QByteArray>(second));

    const QStringList addresses{QStringLiteral("192.168.1.20:28080"), QStringLiteral("[fe80::1]:28080")};
    store->touchDevice(id, 10, std::nullopt, addresses);
    QCOMPARE(store->deviceById(id)->addresses, addresses);
    // Leaving out the list means "no news", so the addresses from time 10 stay.
    store->touchDevice(id, 20, std::nullopt);
    QCOMPARE(store->deviceById(id)->addresses, addresses);
    // The account's device list must carry the addresses too, not only the lookup by id.
    QCOMPARE(store->devicesOf(userId).front().addresses, addresses);
    // An empty list is not the same as none: it is a report of no addresses, and it clears the
    // stored ones.
    store->touchDevice(id, 30, std::nullopt, QStringList());
    QVERIFY(store->deviceById(id)->addresses.isEmpty());
}

// Which server instance holds each registration: the latest registration wins, an instance
// forgets only what it still holds, a registration goes with its instance when that expires,
// and restoring fills in only what no instance holds.
void StoreTest::sharedRegistrations()
{
    SCRATCH(db);
    auto store = open(db);
    QVERIFY(store);
    qint64 userId = 0;
    const std::vector<qint64> devices = accountWithDevices(*store, QStringLiteral("ida"), {"ida-1", "ida-2", "ida-3"},
                                                           1, &userId);
    QCOMPARE(devices.size(), size_t(3));
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    // The arguments are the instance, the time now and the time it is good until. The result tells
    // whether the instance was already known, so a first call gives false.
    QVERIFY(!store->renewInstance(a, 100, 110)); // new
    QVERIFY(!store->renewInstance(b, 100, 130));
    // Moves a's limit from 110 to 111, which the expiry checks below depend on.
    QVERIFY(store->renewInstance(a, 101, 111));
    QCOMPARE(store->registrationHolder(devices[0], 101), std::nullopt);

    store->recordRegistration(devices[0], a, 101);
    store->recordRegistration(devices[1], a, 101);
    QCOMPARE(store->registrationHolder(devices[0], 101), std::optional<QString>(a));
    store->recordRegistration(devices[0], b, 102); // the host moved
    QCOMPARE(store->registrationHolder(devices[0], 102), std::optional<QString>(b));
    // The drop names the instance, so a late one from a cannot remove the registration that b has
    // taken over.
    store->dropRegistration(devices[0], a); // a forgets what it no longer holds
    QCOMPARE(store->registrationHolder(devices[0], 102), std::optional<QString>(b));
    store->dropRegistration(devices[1], a);
    QCOMPARE(store->registrationHolder(devices[1], 102), std::nullopt);

    // Past a's time its registrations count for nothing, and dropping it takes them along.
    store->recordRegistration(devices[1], a, 103);
    // The limit is inclusive: a is good until 111, so it still holds the device at 111 and no
    // longer at 112. Tokens differ, being refused at their expiry second.
    QCOMPARE(store->registrationHolder(devices[1], 111), std::optional<QString>(a));
    QCOMPARE(store->registrationHolder(devices[1], 112), std::nullopt);
    // Only a has run out at 112; b is good until 130.
    QCOMPARE(store->dropExpiredInstances(112), 1);
    // False tells a that it is being entered afresh. Renewing does not bring its registrations
    // back, as the next check shows; restoreRegistrations does that.
    QVERIFY(!store->renewInstance(a, 113, 123)); // a was taken for dead
    QCOMPARE(store->registrationHolder(devices[1], 113), std::nullopt);
    QCOMPARE(store->registrationHolder(devices[0], 113), std::optional<QString>(b));

    // Restoring claims what nobody holds, leaves b's device with b and skips a device gone.
    DeviceRecord gone;
    gone.userId = userId;
    gone.uuid = QStringLiteral("ida-gone");
    const qint64 goneId = store->addDevice(gone, 1);
    // The four ids cover the cases: the first is held by b, the second lost its holder with a, the
    // third never had one, and the last belongs to no device and must not make the whole call
    // fail.
    store->restoreRegistrations(a, {devices[0], devices[1], devices[2], goneId + 1000}, 114);
    QCOMPARE(store->registrationHolder(devices[0], 114), std::optional<QString>(b));
    QCOMPARE(store->registrationHolder(devices[1], 114), std::optional<QString>(a));
    QCOMPARE(store->registrationHolder(devices[2], 114), std::optional<QString>(a));
    QCOMPARE(store->registrationHolder(goneId + 1000, 114), std::nullopt);

    // Dropping an instance takes its registrations at once, without waiting for its limit of 130,
    // and leaves those of a.
    store->dropInstance(b);
    QCOMPARE(store->registrationHolder(devices[0], 114), std::nullopt);
    QCOMPARE(store->registrationHolder(devices[2], 114), std::optional<QString>(a));
}

// A new SQLite database, its write-ahead files and a folder made for it are the owner's alone,
// whatever the umask.
void StoreTest::privateFiles()
{
    QTemporaryDir dir;
    // Under 022, files and folders made with the usual modes would be readable by everyone, so the
    // checks pass only if the store narrows the permissions itself.
    const mode_t oldMask = umask(022);
    DatabaseTarget target;
    // None of the three folders exists yet, so opening the store has to create them.
    target.path = dir.path() + QStringLiteral("/made/for/it/server.sqlite");
    QString error;
    std::unique_ptr<Store> store = openStore(target, &error);
    // The mask belongs to the whole process, so it is put back before the first check that could
    // leave the function.
    umask(oldMask);
    QVERIFY2(store, qPrintable(error));
    qint64 id = 0;
    // A write makes sure that the write-ahead files are there. The store stays open during the
    // checks, since SQLite normally removes those files when the last connection closes.
    QCOMPARE(store->createUser(newUser(QStringLiteral("carol")), 1, &id), CreateUserOutcome::Created);

    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QFileInfo file(target.path + suffix);
        QVERIFY2(file.exists(), qPrintable(file.filePath()));
        // Qt also reports flags for the current user, which the mask removes; what remains must be
        // exactly read and write for the owner.
        QCOMPARE(file.permissions() & (ownerOnly | others), ownerOnly);
    }
    const QFileInfo folder(dir.path() + QStringLiteral("/made/for/it"));
    // Group and others must have no access at all to the innermost folder, the one that holds the
    // database.
    QCOMPARE(folder.permissions() & others, QFile::Permissions());
}

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include must follow
// the class, because a Q_OBJECT class defined in a .cpp file needs its generated code there.
QTEST_GUILESS_MAIN(StoreTest)
#include "test_store.moc"
