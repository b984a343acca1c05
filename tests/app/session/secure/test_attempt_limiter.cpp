// The back-off on failed password checks: free failures, the doubling wait and its caps, per
// address and per host, cleared by a success and forgotten after a day; bounded memory.
#include "AttemptLimiter.h"

#include <QtTest>

using namespace std::chrono;

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    steady_clock::time_point now = steady_clock::time_point(hours(1000));
    AttemptLimiter::Clock clock()
    {
        return [this] { return now; };
    }
};

const QHostAddress kStranger(QStringLiteral("192.0.2.7"));
const QHostAddress kOwner(QStringLiteral("192.0.2.8"));

} // namespace

class TestAttemptLimiter : public QObject
{
    Q_OBJECT

private slots:
    void waitAfterFailures_data();
    void waitAfterFailures();
    void waitRunsDown();
    void successClearsTheAddress();
    void oneStrangerDoesNotLockOutTheOwner();
    void manyAddressesAreSlowedTogether();
    void failuresAreForgottenAfterADay();
    void trackedAddressesAreBounded();
};

void TestAttemptLimiter::waitAfterFailures_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("waitSeconds");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("four") << 4 << 0;
    QTest::newRow("five") << 5 << 10;
    QTest::newRow("six") << 6 << 20;
    QTest::newRow("seven") << 7 << 40;
    QTest::newRow("capped") << 19 << 3600;
    QTest::newRow("far past the cap") << 200 << 3600;
}

void TestAttemptLimiter::waitAfterFailures()
{
    QFETCH(int, failures);
    QFETCH(int, waitSeconds);
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    // Spread out so that the host-wide limit, reached at 20, does not hide the address's own.
    for (int i = 0; i < failures; ++i) {
        limiter.recordFailure(kStranger);
        if (i % 10 == 9)
            limiter.recordSuccess(kOwner); // any success clears the host-wide count only
    }
    QCOMPARE(limiter.waitFor(kStranger).count(), waitSeconds);
}

void TestAttemptLimiter::waitRunsDown()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (int i = 0; i < 5; ++i)
        limiter.recordFailure(kStranger);
    clock.now += seconds(4);
    QCOMPARE(limiter.waitFor(kStranger).count(), 6);
    clock.now += seconds(6);
    QCOMPARE(limiter.waitFor(kStranger).count(), 0);
}

void TestAttemptLimiter::successClearsTheAddress()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (int i = 0; i < 8; ++i)
        limiter.recordFailure(kStranger);
    QVERIFY(limiter.waitFor(kStranger).count() > 0);
    limiter.recordSuccess(kStranger);
    QCOMPARE(limiter.waitFor(kStranger).count(), 0);
}

void TestAttemptLimiter::oneStrangerDoesNotLockOutTheOwner()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (int i = 0; i < 19; ++i)
        limiter.recordFailure(kStranger);
    QCOMPARE(limiter.waitFor(kStranger).count(), 3600);
    QCOMPARE(limiter.waitFor(kOwner).count(), 0);
}

// Past the host-wide allowance every address waits, but never more than the host-wide cap.
void TestAttemptLimiter::manyAddressesAreSlowedTogether()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (quint32 i = 0; i < 40; ++i)
        limiter.recordFailure(QHostAddress(0x0A000000u + i)); // 10.0.0.i, one failure each
    QCOMPARE(limiter.waitFor(kOwner), AttemptLimiter::kLongestHostWait);
    clock.now += AttemptLimiter::kLongestHostWait;
    QCOMPARE(limiter.waitFor(kOwner).count(), 0);
}

void TestAttemptLimiter::failuresAreForgottenAfterADay()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (int i = 0; i < 12; ++i)
        limiter.recordFailure(kStranger);
    clock.now += AttemptLimiter::kForgetAfter;
    QCOMPARE(limiter.waitFor(kStranger).count(), 0);
    limiter.recordFailure(kStranger); // counting starts again from one
    QCOMPARE(limiter.waitFor(kStranger).count(), 0);
}

// A flood of addresses keeps at most the bound; the address idle longest makes room.
void TestAttemptLimiter::trackedAddressesAreBounded()
{
    ManualClock clock;
    AttemptLimiter limiter(clock.clock());
    for (int i = 0; i < 6; ++i)
        limiter.recordFailure(kStranger);
    for (quint32 i = 0; i < quint32(AttemptLimiter::kTrackedAddresses); ++i) {
        clock.now += milliseconds(1);
        limiter.recordFailure(QHostAddress(0x0B000000u + i));
        limiter.recordSuccess(kOwner); // keeps the host-wide wait out of the picture
    }
    QCOMPARE(limiter.waitFor(kStranger).count(), 0);
    QVERIFY(limiter.waitFor(QHostAddress(0x0B000000u + quint32(AttemptLimiter::kTrackedAddresses) - 1)).count() == 0);
}

QTEST_GUILESS_MAIN(TestAttemptLimiter)
#include "test_attempt_limiter.moc"
