#pragma once

// What the flood tests share: the growth of this process's resident memory while a flood lasts,
// and a peer that writes one batch of bytes over and over, as fast as the connection takes them.

#include <QByteArray>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

inline qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The highest resident memory seen, sampled on the event loop, against where it started.
class MemoryPeak
{
public:
    MemoryPeak()
        : m_start(residentKiB())
        , m_peak(m_start)
    {
        QObject::connect(&m_sampler, &QTimer::timeout, [this] { sample(); });
        m_sampler.start(20);
    }

    void sample() { m_peak = std::max(m_peak, residentKiB()); }
    qint64 growthKiB() const { return m_peak - m_start; }

private:
    QTimer m_sampler;
    qint64 m_start;
    qint64 m_peak;
};

// Writes `batch` again and again on a connection of this process, from a thread of its own with
// a descriptor of its own, so the test's memory does not grow with the backlog and its event loop
// keeps running the side that reads.
class LineRateWriter
{
public:
    LineRateWriter(qintptr socketDescriptor, QByteArray batch)
        : m_descriptor(dup(int(socketDescriptor)))
        , m_batch(std::move(batch))
        , m_thread([this] { run(); })
    {
    }

    ~LineRateWriter()
    {
        m_stop.store(true);
        if (m_thread.joinable()) {
            shutdown(m_descriptor, SHUT_RDWR);
            m_thread.join();
        }
        close(m_descriptor);
    }

    // Stops at the end of the batch being written (so the reader sees whole messages) and
    // waits, running the event loop, until the thread is done.
    bool finish()
    {
        m_stop.store(true);
        if (!QTest::qWaitFor([this] { return m_done.load(); }, 30000))
            return false;
        m_thread.join();
        shutdown(m_descriptor, SHUT_WR);
        return true;
    }

private:
    void run()
    {
        qsizetype offset = 0;
        while (!m_stop.load() || offset != 0) {
            const ssize_t sent = send(m_descriptor, m_batch.constData() + offset, size_t(m_batch.size() - offset),
                                      MSG_NOSIGNAL);
            if (sent > 0) {
                offset = (offset + sent) % m_batch.size();
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break; // the other side closed it
            pollfd writable{m_descriptor, POLLOUT, 0};
            poll(&writable, 1, 50);
        }
        m_done.store(true);
    }

    const int m_descriptor;
    const QByteArray m_batch;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
