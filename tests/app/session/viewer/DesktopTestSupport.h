#pragma once

// What the remote desktop tests share: frames recorded from the real native core on the test's
// virtual display, and a small sharing host on loopback that secures each connection with the
// host's handshake, streams them and reads back what the viewer sends.

#include "ControlMessage.h"
#include "HostHandshake.h"
#include "PeerMessage.h"
#include "SecureTestSupport.h"
#include "TarvoCore.h"
#include "ViewerSession.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <optional>

inline bool closeTo(QColor got, QColor want)
{
    return qAbs(got.red() - want.red()) <= 12 && qAbs(got.green() - want.green()) <= 12
        && qAbs(got.blue() - want.blue()) <= 12;
}

// The colour of a decoded picture at a point.
inline QColor pixelOf(const DecodedFrame &frame, QPoint p)
{
    const auto *px = reinterpret_cast<const uchar *>(frame.pixels.constData())
        + (qsizetype(p.y()) * frame.width + p.x()) * 4;
    return QColor(px[0], px[1], px[2]);
}

// Frames of one stream captured by the real core from a full-screen window: a keyframe of
// colour A, the deltas that turn it into colour B, and a keyframe of colour B. The recording
// core is shut down before any test starts, so each session then initialises its own (one
// process holds one core, and initialising it again resets capture).
struct RecordedStream
{
    static inline const QColor colourA{220, 30, 40};
    static inline const QColor colourB{30, 60, 230};
    // Away from the middle of the screen, where the pointer is drawn into the picture.
    static inline const QPoint probe{40, 40};

    QSize screenSize;
    QByteArray keyA;
    QList<QByteArray> deltasToB;
    QByteArray keyB;

    QList<QByteArray> all() const { return QList<QByteArray>{keyA} + deltasToB + QList<QByteArray>{keyB}; }

    static RecordedStream record()
    {
        RecordedStream stream;
        QWidget window;
        window.setAutoFillBackground(true);
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        stream.screenSize = window.size();
        paint(window, colourA);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return {};

        TarvoCore core;
        core.init();
        if (!core.captureStart())
            return {};
        settle(core);
        stream.keyA = keyframe(core, colourA);
        paint(window, colourB);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> frame = core.captureFrame();
            if (!frame) {
                QTest::qWait(20);
                continue;
            }
            stream.deltasToB << *frame;
            const std::optional<DecodedFrame> decoded = core.decodeFrame(*frame);
            if (decoded && closeTo(pixelOf(*decoded, probe), colourB))
                break;
        }
        settle(core);
        stream.keyB = keyframe(core, colourB);
        core.captureStop();
        core.shutdown();
        return stream;
    }

    bool isComplete() const { return !keyA.isEmpty() && !deltasToB.isEmpty() && !keyB.isEmpty(); }

private:
    static void paint(QWidget &window, const QColor &colour)
    {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, colour);
        window.setPalette(palette);
        window.repaint();
        QGuiApplication::sync();
    }

    // Takes frames until the screen has been still for a while.
    static void settle(TarvoCore &core)
    {
        int idle = 0;
        QDeadlineTimer deadline(10000);
        while (idle < 8 && !deadline.hasExpired()) {
            idle = core.captureFrame() ? 0 : idle + 1;
            QTest::qWait(33);
        }
    }

    static QByteArray keyframe(TarvoCore &core, const QColor &colour)
    {
        core.requestKeyframe();
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> frame = core.captureFrame();
            if (!frame) {
                QTest::qWait(20);
                continue;
            }
            const std::optional<DecodedFrame> decoded = core.decodeFrame(*frame);
            if (decoded && closeTo(pixelOf(*decoded, probe), colour))
                return *frame;
            core.requestKeyframe();
        }
        return {};
    }
};

// Hands out unencrypted QSslSockets, as the sharing port's listener does.
class TestSslListener : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

// A sharing host reduced to what the viewer sees of one: it listens on a free loopback port,
// takes one viewer through the handshake, writes whatever bytes a test gives it and collects
// the viewer's messages.
class TestHost : public QObject
{
public:
    TestHost()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this,
                [this] { take(static_cast<QSslSocket *>(m_server.nextPendingConnection())); });
    }

    // Secures a connection that came another way (a relay's), as one accepted directly.
    void take(QSslSocket *socket)
    {
        socket->setParent(&m_server);
        auto *handshake = new HostHandshake(m_keys.identity(), m_keys.access(), HandshakeMessage::Offer::Status::Ready,
                                            socket);
        connect(handshake, &PeerHandshake::failed, socket, &QSslSocket::disconnectFromHost);
        connect(handshake, &PeerHandshake::succeeded, this, [this, socket] {
            m_peer = socket;
            m_peerGone = false;
            ++m_connections;
            connect(m_peer, &QTcpSocket::readyRead, this, [this] { m_received += m_peer->readAll(); });
            connect(m_peer, &QTcpSocket::disconnected, this, [this] { m_peerGone = true; });
            if (m_peer->bytesAvailable() > 0)
                m_received += m_peer->readAll();
        });
        handshake->start(socket);
    }

    quint16 port() const { return m_server.serverPort(); }
    TestHostKeys &keys() { return m_keys; }
    QString code() const { return m_keys.code(); }
    // Gives a session what its user would: the code on the host's screen and the host's
    // fingerprint from the account's device list.
    void prepare(ViewerSession &session) const
    {
        session.setPassword(code());
        session.setKnownFingerprint(m_keys.fingerprint());
    }
    // A trusted-hosts file in which this host is pinned.
    QString viewerDataDir() const { return m_keys.viewerDataDir(port()); }
    bool waitForViewer()
    {
        return m_peer || QTest::qWaitFor([this] { return m_peer != nullptr; }, 10000);
    }
    QTcpSocket *peer() const { return m_peer; }
    bool viewerGone() const { return m_peerGone; }
    int connections() const { return m_connections; }

    // Raw bytes, written at once and flushed.
    void sendRaw(const QByteArray &bytes)
    {
        m_peer->write(bytes);
        m_peer->flush();
    }
    void sendFrames(const QList<QByteArray> &frames)
    {
        QByteArray joined;
        for (const QByteArray &frame : frames)
            joined += PeerMessage::block(frame);
        sendRaw(joined);
    }
    void closeConnection() { m_peer->disconnectFromHost(); }
    // No further connection is taken.
    void stopListening() { m_server.close(); }
    // The host's own end: it says why, then closes.
    void endSession()
    {
        sendRaw(PeerMessage::block(ControlMessage::bye(ControlMessage::ByeReason::Stopped)));
        closeConnection();
    }

    // The complete messages the viewer sent, in order.
    QList<QByteArray> messages() const
    {
        QList<QByteArray> out;
        qsizetype at = 0;
        while (m_received.size() - at >= 4) {
            const quint32 length = PeerMessage::readLength(m_received.constData() + at);
            if (m_received.size() - at - 4 < qsizetype(length))
                break;
            out << m_received.mid(at + 4, length);
            at += 4 + length;
        }
        return out;
    }
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

private:
    TestHostKeys m_keys;
    TestSslListener m_server;
    QPointer<QTcpSocket> m_peer;
    QByteArray m_received;
    bool m_peerGone = false;
    int m_connections = 0;
};

// A port on loopback where nothing listens (taken and given back at once).
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
