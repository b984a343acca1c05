/*
 * Shares the indices of one run between the calling thread and a fixed set of workers. run()
 * publishes the job under m_mutex with a new generation, wakes the workers and then takes indices
 * itself through drain(), like any worker. Each index is claimed by an atomic step on m_next,
 * executed by runJob() and counted in m_done; whoever counts the last one wakes the caller. The
 * shared fields describe one run at a time, so two runs that use the workers must not overlap.
 */
#include "codec/ThreadPool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tarvo::codec {

namespace {

int defaultThreadCount()
{
    if (const char *env = std::getenv("TARVO_CODEC_THREADS")) {
        const int n = std::atoi(env);
        if (n > 0)
            return n;
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

ThreadPool::ThreadPool(int threads)
{
    // The caller is one of the total: 4 starts three threads with ids 1 to 3, and 1 starts none.
    const int total = std::clamp(threads > 0 ? threads : defaultThreadCount(), 1, MaxThreads);
    for (int i = 1; i < total; ++i)
        m_threads.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto &thread : m_threads)
        thread.join();
}

void ThreadPool::run(int count, const Job &job)
{
    if (count <= 0)
        return;
    if (m_threads.empty() || count == 1) {
        // Nobody else holds the job: an exception may leave at once.
        for (int i = 0; i < count; ++i)
            job(i, 0);
        return;
    }
    uint32_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = ++m_generation;
        m_job = &job;
        m_count = count;
        m_done.store(0, std::memory_order_relaxed);
        m_failing.store(false, std::memory_order_relaxed);
        m_failure = nullptr;
        // Stored after the resets, so whoever claims an index of this generation sees m_done
        // already back at zero.
        m_next.store(uint64_t(generation) << 32, std::memory_order_release);
    }
    m_wake.notify_all();
    drain(generation, job, count, 0);
    std::unique_lock lock(m_mutex);
    // Skipped and failed jobs are counted too, so this ends even after an exception.
    m_finished.wait(lock, [&] { return m_done.load(std::memory_order_acquire) == count; });
    m_job = nullptr;
    if (std::exception_ptr failure = std::exchange(m_failure, nullptr)) {
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

// An exception must not leave a worker thread (that ends the process) nor leave the caller while
// workers still use the job: it is kept for run() to rethrow once every job is accounted for.
void ThreadPool::runJob(const Job &job, int index, int worker)
{
    if (m_failing.load(std::memory_order_relaxed))
        return; // the run has failed already: the rest of its work is not wanted
    try {
        job(index, worker);
    } catch (...) {
        std::lock_guard lock(m_mutex);
        if (!m_failure)
            m_failure = std::current_exception();
        m_failing.store(true, std::memory_order_relaxed);
    }
}

void ThreadPool::drain(uint32_t generation, const Job &job, int count, int worker)
{
    for (;;) {
        uint64_t next = m_next.load(std::memory_order_acquire);
        do {
            // A failed exchange reloads next, so both tests run again before another try.
            if (uint32_t(next >> 32) != generation || int(uint32_t(next)) >= count)
                return;
        } while (!m_next.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel));
        runJob(job, int(uint32_t(next)), worker);
        if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            // Without the lock, the notification could fall between the caller's test and its
            // sleep and be lost.
            std::lock_guard lock(m_mutex);
            m_finished.notify_one();
        }
    }
}

void ThreadPool::workerLoop(int worker)
{
    uint32_t seen = 0;
    for (;;) {
        const Job *job;
        int count;
        uint32_t generation;
        {
            std::unique_lock lock(m_mutex);
            // m_job is null again when the run ended before this worker woke.
            m_wake.wait(lock, [&] { return m_stopping || (m_job && m_generation != seen); });
            if (m_stopping)
                return;
            seen = generation = m_generation;
            job = m_job;
            count = m_count;
        }
        drain(generation, *job, count, worker);
    }
}

} // namespace tarvo::codec
