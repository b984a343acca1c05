// Waits after repeated wrong passwords, per account and address, and per address, over time.
#include "api/LoginThrottle.h"

#include <QTest>

namespace {
// Spans and step times share one unit, so a failure at 0 is exactly one window old at 900.
constexpr int window = 900;
constexpr int lockout = 300;
// Set by repeatedLockouts and read by the row that calls it. That row depends on << evaluating its
// left operand first, as C++17 guarantees; read earlier, this would still be 0.
qint64 lastFailureAt = 0;

// Five failures for "a" from ip1 each time its wait is over, rounds times.
QStringList repeatedLockouts(int rounds)
{
    QStringList steps;
    qint64 t = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 5; ++i)
            steps << QStringLiteral("F a ip1 %1").arg(t + i);
        lastFailureAt = t + 4;
        // The next round begins at the very moment the wait ends, so no quiet time passes. Round 0
        // fails at 0 to 4 and waits 300, round 1 fails at 304 to 308 and waits 600, round 2 starts
        // at 908. Widening lockout first keeps the shift in 64 bits.
        t = lastFailureAt + (qint64(lockout) << std::min(round, LoginThrottle::maxDoublings));
    }
    return steps;
}
} // namespace

class LoginThrottleTest : public QObject
{
    Q_OBJECT

private slots:
    void lockouts_data();
    void lockouts();
};

// Each step: "F account address time" records a failure, "S account" a success; the table
// gives the lock left for (account, address) at a time after the steps.
void LoginThrottleTest::lockouts_data()
{
    QTest::addColumn<int>("addressLimit");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("address");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("lockedFor");

    const QStringList fourFailures{"F a ip1 0", "F a ip1 10", "F a ip1 20", "F a ip1 30"};
    const QStringList fiveFailures = fourFailures + QStringList{"F a ip1 40"};

    QTest::newRow("four failures: not locked") << 20 << fourFailures << "a"
                                               << "ip1" << qint64(41) << qint64(0);
    // Asked at the moment of the fifth failure, so the whole 300 is still left.
    QTest::newRow("fifth failure locks the account") << 20 << fiveFailures << "a"
                                                     << "ip1" << qint64(40) << qint64(lockout);
    QTest::newRow("another address may still try") << 20 << fiveFailures << "a"
                                                   << "ip2" << qint64(41) << qint64(0);
    // The end is exclusive: locked at 40 for 300, the account is free at 340 itself.
    QTest::newRow("lock ends") << 20 << fiveFailures << "a"
                               << "ip1" << qint64(40 + lockout) << qint64(0);
    QTest::newRow("other accounts are free") << 20 << fiveFailures << "b"
                                             << "ip1" << qint64(41) << qint64(0);
    // When the fifth failure comes at 900, the one at 0 is exactly a window old and must no longer
    // count. That leaves four, one short of a lock.
    QTest::newRow("old failures are forgotten")
        << 20
        << QStringList{"F a ip1 0", "F a ip1 1", "F a ip1 2", "F a ip1 3", QStringLiteral("F a ip1 %1").arg(window)}
        << "a"
        << "ip1" << qint64(window) << qint64(0);
    QTest::newRow("success clears the account count")
        << 20 << (fourFailures + QStringList{"S a ip1", "F a ip1 40"}) << "a"
        << "ip1" << qint64(41) << qint64(0);
    // The success came from ip2, so the four failures from ip1 stand and the one at 40 is the
    // fifth.
    QTest::newRow("success elsewhere does not clear it")
        << 20 << (fourFailures + QStringList{"S a ip2", "F a ip1 40"}) << "a"
        << "ip1" << qint64(40) << qint64(lockout);
    // The first lock runs from 40 to 340. Five more failures from 340 on lock again at 344, now
    // for 600.
    QTest::newRow("the second wait is twice as long")
        << 20 << (fiveFailures + QStringList{"F a ip1 340", "F a ip1 341", "F a ip1 342", "F a ip1 343", "F a ip1 344"})
        << "a"
        << "ip1" << qint64(344) << qint64(2 * lockout);
    // Two rounds beyond maxDoublings: the last but one reaches the longest wait, and the last
    // would double it again if growth were not capped.
    QTest::newRow("waits stop growing") << 100 << repeatedLockouts(LoginThrottle::maxDoublings + 2) << "a"
                                        << "ip1" << qint64(lastFailureAt)
                                        << qint64(lockout << LoginThrottle::maxDoublings);
    // The first lock ends at 340 and the next failure is at 2000, more than 900 later, so the wait
    // is back to 300.
    QTest::newRow("a quiet window forgives the doubling")
        << 20
        << (fiveFailures + QStringList{"F a ip1 2000", "F a ip1 2001", "F a ip1 2002", "F a ip1 2003", "F a ip1 2004"})
        << "a"
        << "ip1" << qint64(2004) << qint64(lockout);
    // No account fails twice, so the lock comes from the address limit of 3. It starts at 2 and
    // ends at 302, leaving 299 at 3, even for d, which never failed.
    QTest::newRow("address locked over many accounts") << 3 << QStringList{"F a ip1 0", "F b ip1 1", "F c ip1 2"} << "d"
                                                       << "ip1" << qint64(3) << qint64(lockout - 1);
    QTest::newRow("success does not clear the address")
        << 3 << QStringList{"F a ip1 0", "F b ip1 1", "S b ip1", "F c ip1 2"} << "z"
        << "ip1" << qint64(2) << qint64(lockout);
    QTest::newRow("other addresses are free") << 3 << QStringList{"F a ip1 0", "F b ip1 1", "F c ip1 2"} << "d"
                                              << "ip2" << qint64(3) << qint64(0);
}

void LoginThrottleTest::lockouts()
{
    QFETCH(int, addressLimit);
    QFETCH(QStringList, steps);
    QFETCH(QString, account);
    QFETCH(QString, address);
    QFETCH(qint64, at);
    QFETCH(qint64, lockedFor);

    LoginThrottle throttle(5, addressLimit, window, lockout);
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        // A success step has no time field, so w[3] may be read for failures alone.
        if (w[0] == QLatin1String("F"))
            throttle.recordFailure(w[1], w[2], w[3].toLongLong());
        else
            throttle.recordSuccess(w[1], w[2]);
    }
    QCOMPARE(throttle.lockedFor(account, address, at), lockedFor);
}

QTEST_GUILESS_MAIN(LoginThrottleTest)
#include "test_login_throttle.moc"
