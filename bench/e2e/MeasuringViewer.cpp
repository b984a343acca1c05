/*
 * Connects to a host, decodes the pictures it streams and adds up frames, bytes and processor
 * time. connectTo() finishes the handshake before readAvailable() is attached to the socket; from
 * then on each arriving chunk goes through the reassembler, and each complete message goes either
 * to the file transfer or to the decoder. Keys, keep-alives and file messages all leave through
 * send().
 */
#include "MeasuringViewer.h"

#include "FileTransfer.h"
#include "PeerMessage.h"
#include "ViewerHandshake.h"

#include <QTest>

#include <ctime>

namespace {

// Counts only time the calling thread spends running, so waiting for the network adds nothing.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

MeasuringViewer::MeasuringViewer()
    : m_reassembler(PeerMessage::FrameBound)
{
    m_core.init();
    m_sinceFrame.start();
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { send({}); });
    m_files = new FileTransfer(this);
    m_files->setSwitch([] { return true; });
    // Counts both the bytes not yet encrypted and the encrypted ones not yet sent, as either alone
    // would understate what is queued.
    m_files->setBacklog([this] { return m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite(); });
    connect(m_files, &FileTransfer::messageReady, this, &MeasuringViewer::send);
    connect(&m_socket, &QSslSocket::encryptedBytesWritten, m_files, &FileTransfer::pump);
}

bool MeasuringViewer::connectTo(const QString &host, quint16 port, const QByteArray &preamble,
                                const QString &password, const QByteArray &fingerprint)
{
    m_socket.connectToHost(host, port);
    if (!m_socket.waitForConnected(10000))
        return false;
    // As the real viewer does: a key's press and release go out at once, not held for an ack.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Written before the handshake starts, so it travels ahead of any TLS data.
    if (!preamble.isEmpty())
        m_socket.write(preamble);
    ViewerHandshake handshake({password, fingerprint});
    handshake.start(&m_socket);
    if (!QTest::qWaitFor([&] { return handshake.isDone(); }, 15000)
        || handshake.error() != PeerHandshake::Error::None) {
        qWarning() << "handshake failed:" << handshake.error() << handshake.errorDetail();
        return false;
    }
    connect(&m_socket, &QSslSocket::readyRead, this, &MeasuringViewer::readAvailable);
    // Data that arrived along with the end of the handshake may raise no further readyRead, so it
    // is read by hand once.
    readAvailable();
    m_keepAlive.start(10000);
    return true;
}

void MeasuringViewer::close()
{
    m_keepAlive.stop();
    QObject::disconnect(&m_socket, &QSslSocket::readyRead, this, &MeasuringViewer::readAvailable);
    m_socket.abort();
}

void MeasuringViewer::readAvailable()
{
    qint64 start = threadCpuNs();
    const QByteArray chunk = m_socket.readAll();
    m_totals.bytes += chunk.size();
    m_reassembler.append(chunk);
    // A chunk may complete several messages or none; an unfinished one waits in the reassembler.
    while (std::optional<QByteArray> frame = m_reassembler.takeMessage()) {
        if (frame->startsWith('{') && m_files->take(*frame))
            continue;
        ++m_totals.frames;
        // Into the same picture every time, as the real viewer decodes: no 8 MB copy a frame.
        const bool decoded = m_core.decodeFrameInto(*frame, m_picture);
        // The clock stops before the callback and starts anew after it, so the callback's work is
        // not counted. Time spent on file messages stays in, as they skip this point without a
        // restart.
        m_totals.cpuNs += threadCpuNs() - start;
        if (!decoded) {
            ++m_totals.failedDecodes;
        } else {
            // Failed decodes do not restart this timer, so msSinceLastFrame() measures from the
            // last good picture.
            m_sinceFrame.restart();
            if (m_onFrame)
                m_onFrame(m_picture);
        }
        start = threadCpuNs();
    }
    m_totals.cpuNs += threadCpuNs() - start;
}

void MeasuringViewer::sendKey(const QString &key)
{
    for (const char *type : {"key_down", "key_up"})
        send(QStringLiteral("{\"type\":\"%1\",\"key\":\"%2\"}").arg(QLatin1String(type), key).toUtf8());
}

void MeasuringViewer::send(const QByteArray &json)
{
    PeerMessage::writeSplit(m_socket, json);
    m_socket.flush();
}
