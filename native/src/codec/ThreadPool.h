#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::codec {

// A small persistent pool that runs independent jobs of one frame on every core. The calling thread
// works too (as worker 0) and never waits for a worker that has not started: on a busy machine a
// late worker simply finds nothing left, so a frame is never slower than doing it alone.
class ThreadPool
{
public:
    using Job = std::function<void(int index, int worker)>;

    // threads = 0 picks one per core (TARVO_CODEC_THREADS overrides), at most MaxThreads.
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    static constexpr int MaxThreads = 8;

    // Number of workers including the caller; worker ids passed to jobs are below this.
    int size() const { return int(m_threads.size()) + 1; }

    // Calls job(i, worker) for every i in [0, count) and returns when all have finished.
    // A job that throws fails the run: jobs not yet started are skipped, run() waits for those
    // still running and then rethrows the first exception in the caller. No worker touches the
    // job after that, and the pool is ready for the next run.
    void run(int count, const Job &job);

private:
    void workerLoop(int worker);
    void drain(uint32_t generation, const Job &job, int count, int worker);
    void runJob(const Job &job, int index, int worker);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    const Job *m_job = nullptr;
    int m_count = 0;
    uint32_t m_generation = 0;
    // Generation in the high half and the next job index in the low half: a worker still holding
    // an older generation can never claim a job of the current one.
    std::atomic<uint64_t> m_next{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_failing{false}; // a job of the current run threw
    std::exception_ptr m_failure;       // the first exception of the current run (under m_mutex)
    bool m_stopping = false;
};

} // namespace tarvo::codec
