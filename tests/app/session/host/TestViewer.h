// A viewer for the host's tests: a real TCP client that reassembles the frames it is sent and
// decodes each with a decoder of its own, exactly as a viewer's core would.
#pragma once

#include "MessageReassembler.h"
#include "PeerMessage.h"
#include "codec/FrameDecoder.h"

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <vector>

struct ReceivedFrame
{
    QByteArray bytes;
    bool keyframe = false;
    int decodeResult = -1; // 0 when the viewer's decoder applied it
};

class TestViewer : public QObject
{
public:
    static constexpr size_t kPictureCapacity = 8388608;

    explicit TestViewer(quint16 port, QObject *parent = nullptr)
        : QObject(parent)
        , m_reassembler(PeerMessage::FrameBound)
        , m_picture(kPictureCapacity)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, &TestViewer::readFrames);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket &socket() { return m_socket; }
    bool waitConnected() { return m_socket.waitForConnected(5000); }
    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    const QList<ReceivedFrame> &frames() const { return m_frames; }
    int frameCount() const { return int(m_frames.size()); }
    bool allDecoded() const
    {
        for (const ReceivedFrame &frame : m_frames)
            if (frame.decodeResult != 0)
                return false;
        return true;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // R, G, B of the last decoded picture at (x, y).
    QRgb pixel(int x, int y) const
    {
        const uint8_t *p = m_picture.data() + (size_t(y) * m_width + x) * 4;
        return qRgb(p[0], p[1], p[2]);
    }

    // While paused the viewer takes nothing from its socket, like a viewer on a stalled link.
    void pause()
    {
        m_socket.setReadBufferSize(1);
        m_paused = true;
    }
    void resume()
    {
        m_paused = false;
        m_socket.setReadBufferSize(0);
        QMetaObject::invokeMethod(this, &TestViewer::readFrames, Qt::QueuedConnection);
    }

    void sendText(const QByteArray &payload)
    {
        PeerMessage::writeSplit(m_socket, payload);
        m_socket.flush();
    }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    static bool isKeyframe(const QByteArray &frame)
    {
        // Frame header: magic (4 bytes), version, flags; bit 0 of the flags marks a keyframe.
        return frame.size() > 5 && (uint8_t(frame[5]) & 0x01);
    }

private:
    void readFrames()
    {
        if (m_paused)
            return;
        m_reassembler.append(m_socket.readAll());
        while (std::optional<QByteArray> frame = m_reassembler.takeMessage()) {
            ReceivedFrame received{*frame, isKeyframe(*frame), -1};
            received.decodeResult = m_decoder.decode(reinterpret_cast<const uint8_t *>(frame->constData()),
                                                     size_t(frame->size()), m_picture.data(), m_picture.size(),
                                                     &m_width, &m_height);
            m_frames.append(received);
        }
    }

    QTcpSocket m_socket;
    MessageReassembler m_reassembler;
    tarvo::codec::FrameDecoder m_decoder;
    std::vector<uint8_t> m_picture;
    QList<ReceivedFrame> m_frames;
    int m_width = 0;
    int m_height = 0;
    bool m_paused = false;
};

// A port nobody listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
