// The codec's worker pool: every job index runs exactly once per run, on a valid worker id, for
// many runs in a row (a stale worker from an earlier run must never take a job of a later one).
#include "codec/ThreadPool.h"

#include <QtTest>

#include <atomic>
#include <vector>

using tarvo::codec::ThreadPool;

class TestThreadPool : public QObject {
    Q_OBJECT

private slots:
    void everyJobRunsOnce_data();
    void everyJobRunsOnce();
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

QTEST_APPLESS_MAIN(TestThreadPool)
#include "test_thread_pool.moc"
