// Lockout after repeated wrong passwords, per account and per client address, over time.
#include "api/LoginThrottle.h"

#include <QTest>

namespace {
constexpr int window = 900;
constexpr int lockout = 300;
}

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

    QTest::newRow("four failures: not locked") << 20 << fourFailures << "a" << "ip1" << qint64(41) << qint64(0);
    QTest::newRow("fifth failure locks the account") << 20 << fiveFailures << "a" << "ip1" << qint64(40) << qint64(lockout);
    QTest::newRow("also from another address") << 20 << fiveFailures << "a" << "ip2" << qint64(100) << qint64(lockout - 60);
    QTest::newRow("lock ends") << 20 << fiveFailures << "a" << "ip1" << qint64(40 + lockout) << qint64(0);
    QTest::newRow("other accounts are free") << 20 << fiveFailures << "b" << "ip1" << qint64(41) << qint64(0);
    QTest::newRow("old failures are forgotten")
        << 20 << QStringList{"F a ip1 0", "F a ip1 1", "F a ip1 2", "F a ip1 3", QStringLiteral("F a ip1 %1").arg(window)}
        << "a" << "ip1" << qint64(window) << qint64(0);
    QTest::newRow("success clears the account count")
        << 20 << (fourFailures + QStringList{"S a", "F a ip1 40"}) << "a" << "ip1" << qint64(41) << qint64(0);
    QTest::newRow("address locked over many accounts")
        << 3 << QStringList{"F a ip1 0", "F b ip1 1", "F c ip1 2"} << "d" << "ip1" << qint64(3) << qint64(lockout - 1);
    QTest::newRow("success does not clear the address")
        << 3 << QStringList{"F a ip1 0", "F b ip1 1", "S b", "F c ip1 2"} << "z" << "ip1" << qint64(2) << qint64(lockout);
    QTest::newRow("other addresses are free")
        << 3 << QStringList{"F a ip1 0", "F b ip1 1", "F c ip1 2"} << "d" << "ip2" << qint64(3) << qint64(0);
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
        if (w[0] == QLatin1String("F"))
            throttle.recordFailure(w[1], w[2], w[3].toLongLong());
        else
            throttle.recordSuccess(w[1]);
    }
    QCOMPARE(throttle.lockedFor(account, address, at), lockedFor);
}

QTEST_GUILESS_MAIN(LoginThrottleTest)
#include "test_login_throttle.moc"
