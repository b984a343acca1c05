// A viewer for the host's tests: a real client that secures its connection with the viewer's
// handshake, then reassembles the frames it is sent and decodes each with a decoder of its own,
// exactly as a viewer's core would.
#pragma once

#include "ControlMessage.h"
#include "MessageReassembler.h"
#include "PeerMessage.h"
#include "SecureTestSupport.h"
#include "ViewerHandshake.h"
#include "codec/FrameDecoder.h"

#include <QHostAddress>
#include <QList>
#include <QSslSocket>
#include <QTcpServer>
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

    TestViewer(quint16 port, const QString &password, const QByteArray &fingerprint, QObject *parent = nullptr)
        : QObject(parent)
        , m_reassembler(PeerMessage::FrameBound)
        , m_handshake(new ViewerHandshake({password, fingerprint}, this))
        , m_picture(kPictureCapacity)
    {
        connect(&m_socket, &QSslSocket::connected, m_handshake, [this] { m_handshake->start(&m_socket); });
        connect(m_handshake, &PeerHandshake::failed, &m_socket, &QSslSocket::disconnectFromHost);
        connect(m_handshake, &PeerHandshake::succeeded, this, [this] {
            m_secured = true;
            connect(&m_socket, &QSslSocket::readyRead, this, &TestViewer::readFrames);
            readFrames();
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // A viewer that knows the host's current code and its fingerprint.
    TestViewer(quint16 port, const TestHostKeys &keys, QObject *parent = nullptr)
        : TestViewer(port, keys.code(), keys.fingerprint(), parent)
    {
    }

    QSslSocket &socket() { return m_socket; }
    ViewerHandshake &handshake() { return *m_handshake; }
    // Connected and through the handshake.
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return m_handshake->isDone(); }, 15000) && m_secured;
    }
    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // The reason of the host's last message, when it was a bye.
    std::optional<ControlMessage::ByeReason> bye() const { return m_bye; }

    const QList<ReceivedFrame> &frames() const { return m_frames; }
    // The JSON objects other than the bye, in order.
    const QList<QByteArray> &messages() const { return m_messages; }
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
        if (m_paused || !m_secured)
            return;
        m_reassembler.append(m_socket.readAll());
        while (std::optional<QByteArray> frame = m_reassembler.takeMessage()) {
            if (frame->isEmpty())
                continue; // keep-alive
            if (const auto bye = ControlMessage::parseBye(*frame)) {
                m_bye = bye;
                continue;
            }
            if (frame->startsWith('{')) {
                m_messages.append(*frame);
                continue;
            }
            ReceivedFrame received{*frame, isKeyframe(*frame), -1};
            received.decodeResult = m_decoder.decode(reinterpret_cast<const uint8_t *>(frame->constData()),
                                                     size_t(frame->size()), m_picture.data(), m_picture.size(),
                                                     &m_width, &m_height);
            m_frames.append(received);
        }
    }

    QSslSocket m_socket;
    MessageReassembler m_reassembler;
    ViewerHandshake *m_handshake;
    bool m_secured = false;
    std::optional<ControlMessage::ByeReason> m_bye;
    tarvo::codec::FrameDecoder m_decoder;
    std::vector<uint8_t> m_picture;
    QList<ReceivedFrame> m_frames;
    QList<QByteArray> m_messages;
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
