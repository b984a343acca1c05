// The codec's worker pool: every job index runs exactly once per run, on a valid worker id, for
// many runs in a row (a stale worker from an earlier run must never take a job of a later one);
// a job that throws fails its run in the caller, after every job has stopped, and nothing else.
#include "codec/ThreadPool.h"

#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using tarvo::codec::ThreadPool;

class TestThreadPool : public QObject
{
    Q_OBJECT

private slots:
    void everyJobRunsOnce_data();
    void everyJobRunsOnce();
    void throwingJobFailsItsRunOnly_data();
    void throwingJobFailsItsRunOnly();
};

void TestThreadPool::everyJobRunsOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("jobs");

    for (int threads : {1, 2, 4, 8})
        for (int jobs : {0, 1, 2, 7, 510})
            QTest::addRow("%d threads, %d jobs", threads, jobs) << threads << jobs;
}

void TestThreadPool::everyJobRunsOnce()
{
    QFETCH(int, threads);
    QFETCH(int, jobs);

    ThreadPool pool(threads);
    QCOMPARE(pool.size(), threads);
    std::vector<std::atomic<int>> runs(size_t(jobs) + 1);
    std::atomic<int> badWorker{0};
    for (int round = 1; round <= 300; ++round) {
        pool.run(jobs, [&](int index, int worker) {
            if (worker < 0 || worker >= pool.size())
                ++badWorker;
            runs[size_t(index)].fetch_add(1);
        });
        for (int i = 0; i < jobs; ++i)
            QCOMPARE(runs[size_t(i)].load(), round);
    }
    QCOMPARE(runs[size_t(jobs)].load(), 0);
    QCOMPARE(badWorker.load(), 0);
}

namespace {

enum class Thrower {
    FirstJob, // whoever takes index 0, usually the caller
    LastJob,
    EveryJob,
    AWorker,                // a job on a pool thread, never the caller's
    CallerWhileWorkersBusy, // the caller's job, while a pool thread is inside a job
};

// Spins until the flag is set; the other side is bound to set it.
void awaitFlag(const std::atomic<bool> &flag)
{
    while (!flag.load())
        std::this_thread::yield();
}

} // namespace

Q_DECLARE_METATYPE(Thrower)

void TestThreadPool::throwingJobFailsItsRunOnly_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<Thrower>("thrower");

    for (int threads : {1, 2, 4, 8}) {
        QTest::addRow("%d threads, first job throws", threads) << threads << Thrower::FirstJob;
        QTest::addRow("%d threads, last job throws", threads) << threads << Thrower::LastJob;
        QTest::addRow("%d threads, every job throws", threads) << threads << Thrower::EveryJob;
        if (threads > 1) {
            QTest::addRow("%d threads, a worker's job throws", threads) << threads << Thrower::AWorker;
            QTest::addRow("%d threads, the caller's job throws while workers run", threads)
                << threads << Thrower::CallerWhileWorkersBusy;
        }
    }
}

void TestThreadPool::throwingJobFailsItsRunOnly()
{
    QFETCH(int, threads);
    QFETCH(Thrower, thrower);
    constexpr int jobs = 64;

    ThreadPool pool(threads);
    std::atomic<int> inJob{0};
    std::atomic<bool> workerInJob{false};
    std::atomic<bool> callerThrowing{false};
    auto failingJob = [&](int index, int worker) {
        ++inJob;
        struct Leave
        {
            std::atomic<int> &count;
            ~Leave() { --count; }
        } leave{inJob};
        if (worker != 0)
            workerInJob = true;
        switch (thrower) {
        case Thrower::FirstJob:
            if (index == 0)
                throw std::runtime_error("job failed");
            break;
        case Thrower::LastJob:
            if (index == jobs - 1)
                throw std::runtime_error("job failed");
            break;
        case Thrower::EveryJob:
            throw std::runtime_error("job failed");
        case Thrower::AWorker:
            if (worker != 0)
                throw std::runtime_error("job failed");
            // The caller holds on to its job until a pool thread has taken one.
            awaitFlag(workerInJob);
            break;
        case Thrower::CallerWhileWorkersBusy:
            if (worker == 0) {
                awaitFlag(workerInJob);
                callerThrowing = true;
                throw std::runtime_error("job failed");
            }
            break;
        }
        if (worker != 0 && thrower == Thrower::CallerWhileWorkersBusy)
            awaitFlag(callerThrowing); // still inside its job as the caller's job throws
    };

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pool.run(jobs, failingJob));
    QCOMPARE(inJob.load(), 0); // no job outlives the run that failed

    // The pool goes on as before.
    std::vector<std::atomic<int>> runs(jobs);
    for (int round = 1; round <= 50; ++round) {
        pool.run(jobs, [&](int index, int) { runs[size_t(index)].fetch_add(1); });
        for (int i = 0; i < jobs; ++i)
            QCOMPARE(runs[size_t(i)].load(), round);
    }
}

QTEST_APPLESS_MAIN(TestThreadPool)
#include "test_thread_pool.moc"
