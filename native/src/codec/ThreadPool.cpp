#include "codec/ThreadPool.h"

#include <algorithm>
#include <cstdlib>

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
        for (int i = 0; i < count; ++i)
            job(i, 0);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_job = &job;
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
        m_busy = int(m_threads.size());
        ++m_generation;
    }
    m_wake.notify_all();
    drain(0);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_job = nullptr;
}

void ThreadPool::drain(int worker)
{
    for (int i = m_next.fetch_add(1); i < m_count; i = m_next.fetch_add(1))
        (*m_job)(i, worker);
}

void ThreadPool::workerLoop(int worker)
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
        }
        drain(worker);
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0)
            m_done.notify_one();
    }
}

} // namespace tarvo::codec
