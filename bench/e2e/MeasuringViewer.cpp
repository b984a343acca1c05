#include "MeasuringViewer.h"

#include "PeerMessage.h"

#include <ctime>

namespace {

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
    connect(&m_socket, &QTcpSocket::readyRead, this, &MeasuringViewer::readAvailable);
}

bool MeasuringViewer::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(10000);
}

void MeasuringViewer::readAvailable()
{
    const qint64 start = threadCpuNs();
    const QByteArray chunk = m_socket.readAll();
    m_totals.bytes += chunk.size();
    m_reassembler.append(chunk);
    std::vector<DecodedFrame> shown;
    while (std::optional<QByteArray> frame = m_reassembler.takeMessage()) {
        ++m_totals.frames;
        std::optional<DecodedFrame> decoded = m_core.decodeFrame(*frame);
        if (!decoded) {
            ++m_totals.failedDecodes;
            continue;
        }
        m_picture = std::move(*decoded);
        m_sinceFrame.restart();
        if (m_onFrame)
            shown.push_back(m_picture);
    }
    m_totals.cpuNs += threadCpuNs() - start;
    for (const DecodedFrame &frame : shown)
        m_onFrame(frame);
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
