#pragma once

// What the flood tests share: the growth of this process's resident memory while a flood lasts,
// and a peer that writes one batch of bytes over and over, as fast as the connection takes them.

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <QtTest>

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

// Writes `batch` again and again on a secured connection of this process, as fast as the other
// side takes bytes, with at most kBacklog bytes unsent at any time: the reader is flooded while
// the test's own memory stays flat. It writes from this event loop, which keeps running the
// side that reads too.
class SocketFlooder : public QObject
{
public:
    static constexpr qint64 kBacklog = 512 * 1024;

    SocketFlooder(QSslSocket *socket, QByteArray batch)
        : m_socket(socket)
        , m_batch(std::move(batch))
    {
        connect(&m_timer, &QTimer::timeout, this, &SocketFlooder::topUp);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &SocketFlooder::topUp);
        m_timer.start(1);
        topUp();
    }

    // Stops writing; what was written is whole messages.
    void finish()
    {
        m_timer.stop();
        disconnect(m_socket, nullptr, this, nullptr);
    }
    // Bytes handed to the connection so far.
    qint64 written() const { return m_written; }

private:
    void topUp()
    {
        if (!m_timer.isActive() || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        while (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kBacklog) {
            m_socket->write(m_batch);
            m_written += m_batch.size();
            m_socket->flush();
        }
    }

    QPointer<QSslSocket> m_socket;
    const QByteArray m_batch;
    QTimer m_timer;
    qint64 m_written = 0;
};
