// This machine's identifier: identifier file, platform source, random fallback and cache.
#include "AuthService.h"
#include "ServicesTestSupport.h"

#include <QCoroTask>
#include <QRegularExpression>

namespace {

// The form of an identifier tells its source: upper case with a free choice of digits for the
// platform source, lower case for the random one.
const QRegularExpression upperGuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
// The fixed 4 and the 8, 9, a or b are the version and variant digits of a random UUID.
const QRegularExpression
    lowerV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
// Far enough back that a rewritten file would show a different time, and in whole seconds, so a
// coarse file system clock does not matter.
const QDateTime longAgo = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);

enum class Expect { FromFile, Platform, Random };

} // namespace

// Lets the enum travel through the test table, whose cells are stored as QVariant.
Q_DECLARE_METATYPE(Expect)

class TestMachineIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { leaveDesktopSession(); }
    // Runs after each slot and each table row, because the variable belongs to the process and
    // would otherwise carry over into the next one.
    void cleanup() { qunsetenv("TARVO_MACHINE_ID_SOURCE"); }

    void sources_data();
    void sources();
    void platformIdentifierIsKeyedHash();
    void randomIdentifiersDiffer();
    void secondCallUsesCache();
    void logoutKeepsIdentifier();
    void fileSystemErrorsReachCaller();

private:
    // Points the platform source at `content` (null: a path that does not exist).
    void useSource(const QTemporaryDir &dir, const QByteArray &content)
    {
        const QString path = dir.path() + "/machine-id";
        // Null and empty differ here: null creates no file, while "\n" gives a source that exists
        // but holds nothing usable. The variable is set in both cases, so the identifier of the
        // real machine stays out of the test. `dir` must live until the identifier has been read.
        if (!content.isNull()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        qputenv("TARVO_MACHINE_ID_SOURCE", path.toUtf8());
    }
};

void TestMachineIdentity::sources_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<QString>("fileValue");

    // A null array, which in the first two columns stands for a file that does not exist.
    const QByteArray none;
    const QByteArray machine = "0123456789abcdef0123456789abcdef\n";
    QTest::newRow("file with trailing newline")
        << QByteArray("ABCDEF12-aaaa\n") << machine << Expect::FromFile << "ABCDEF12-aaaa";
    QTest::newRow("hand-edited file, used as it stands")
        << QByteArray(" \tmy box 1 \r\n") << none << Expect::FromFile << "my box 1";
    QTest::newRow("whitespace-only file, platform source")
        << QByteArray(" \n\t ") << machine << Expect::Platform << QString();
    QTest::newRow("no file, platform source") << none << machine << Expect::Platform << QString();
    QTest::newRow("no file, source unavailable") << none << none << Expect::Random << QString();
    QTest::newRow("no file, empty source") << none << QByteArray("\n") << Expect::Random << QString();
    QTest::newRow("whitespace-only file, source unavailable")
        << QByteArray("\n") << none << Expect::Random << QString();
}

void TestMachineIdentity::sources()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, source);
    QFETCH(Expect, expect);
    QFETCH(QString, fileValue);

    ScratchHome home;
    QTemporaryDir sourceDir;
    useSource(sourceDir, source);
    if (!file.isNull()) {
        home.write("machine_id", file);
        QFile stamped(home.file("machine_id"));
        // ReadWrite keeps the content just written, where WriteOnly alone would truncate it;
        // setFileTime() needs the file open.
        QVERIFY(stamped.open(QIODevice::ReadWrite));
        QVERIFY(stamped.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    AuthService auth;
    const QString id = valueOrFail(QCoro::waitFor(auth.getMachineId()));
    switch (expect) {
    case Expect::FromFile:
        QCOMPARE(id, fileValue);
        QCOMPARE(home.read("machine_id"), file);
        QCOMPARE(QFileInfo(home.file("machine_id")).lastModified(), longAgo);
        // Returns instead of breaking, since the check after the switch does not hold here: the
        // file keeps its "ABCDEF12-aaaa\n" while the identifier is "ABCDEF12-aaaa". Content and
        // time together show that the file was not written again.
        return;
    case Expect::Platform:
        QVERIFY2(upperGuid.match(id).hasMatch(), qPrintable(id));
        QVERIFY(!id.contains("0123456789", Qt::CaseInsensitive));
        break;
    case Expect::Random:
        QVERIFY2(lowerV4.match(id).hasMatch(), qPrintable(id));
        break;
    }
    // A derived or random identifier is saved without a newline, also over a file that held only
    // whitespace.
    QCOMPARE(home.read("machine_id"), id.toUtf8());
}

// The same machine id always gives the same identifier, another machine id another one.
void TestMachineIdentity::platformIdentifierIsKeyedHash()
{
    QTemporaryDir dirA, dirB, dirC;
    // Each call has a new data directory and a new service, so neither a saved file nor the cache
    // can make two results equal; only the source content can.
    auto idFor = [&](const QTemporaryDir &dir, const QByteArray &machine) {
        ScratchHome home;
        useSource(dir, machine);
        AuthService auth;
        return valueOrFail(QCoro::waitFor(auth.getMachineId()));
    };
    const QString a = idFor(dirA, "11111111111111111111111111111111\n");
    // The newline at the end of the source must not count, or the same machine would get two
    // identifiers.
    const QString sameWithoutNewline = idFor(dirB, "11111111111111111111111111111111");
    const QString other = idFor(dirC, "22222222222222222222222222222222\n");
    QCOMPARE(sameWithoutNewline, a);
    QVERIFY(other != a);
}

void TestMachineIdentity::randomIdentifiersDiffer()
{
    QTemporaryDir sourceDir;
    useSource(sourceDir, QByteArray());
    QSet<QString> seen;
    for (int i = 0; i < 8; ++i) {
        // A new directory and service in each round force a new random identifier; the set reaches
        // 8 only if no two are equal.
        ScratchHome home;
        AuthService auth;
        seen.insert(valueOrFail(QCoro::waitFor(auth.getMachineId())));
    }
    QCOMPARE(seen.size(), 8);
}

void TestMachineIdentity::secondCallUsesCache()
{
    ScratchHome home;
    QTemporaryDir sourceDir;
    useSource(sourceDir, QByteArray());
    AuthService auth;
    const QString first = valueOrFail(QCoro::waitFor(auth.getMachineId()));
    // With the file gone and no platform source, working the identifier out again would give
    // another random one and write the file back. The same value and a file still missing
    // therefore point to the copy in memory.
    QVERIFY(QFile::remove(home.file("machine_id")));
    QCOMPARE(valueOrFail(QCoro::waitFor(auth.getMachineId())), first);
    QVERIFY(!QFile::exists(home.file("machine_id")));
}

void TestMachineIdentity::logoutKeepsIdentifier()
{
    ScratchHome home;
    QTemporaryDir sourceDir;
    useSource(sourceDir, QByteArray());
    AuthService auth;
    const QString first = valueOrFail(QCoro::waitFor(auth.getMachineId()));
    QCoro::waitFor(auth.logout());
    QCOMPARE(home.read("machine_id"), first.toUtf8());
    // A new service has nothing in memory and the source is unavailable, so the same identifier
    // can only come from the file that logout() left in place.
    AuthService nextRun;
    QCOMPARE(valueOrFail(QCoro::waitFor(nextRun.getMachineId())), first);
}

// The data directory cannot be made (its parent is a file): the caller gets a failure that
// tells why.
void TestMachineIdentity::fileSystemErrorsReachCaller()
{
    QTemporaryDir scratch;
    QFile blocker(scratch.path() + "/plain-file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Stays set once the slot is over, which works because this is the last slot of the class.
    qputenv("APPDATA", blocker.fileName().toUtf8());
    AuthService auth;
    const ServiceResult<QString> id = QCoro::waitFor(auth.getMachineId());
    QVERIFY(!id.ok());
    // The path in the message is what lets the user find the obstacle.
    QVERIFY2(id.message().contains(blocker.fileName()), qPrintable(id.message()));
}

QTEST_GUILESS_MAIN(TestMachineIdentity)
#include "test_machine_identity.moc"
