#pragma once

#include <QAbstractSocket>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class AuthService;
class FrameDecodeWorker;
class MessageChannel;
class QTcpSocket;
class QThread;

// The viewer's live session with one host: it connects (within 5 seconds), records the session
// with the backend when it has a device identifier, reassembles the frames the host streams,
// has them decoded and converted off the event loop, keeps the latest picture and measures the
// frame rate. Input events are written on the same connection. Deleting the session at any
// moment (even while it is still connecting) ends the backend session once, closes the
// connection and shuts the native core down; nothing that completes afterwards has an effect.
class RemoteSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Connecting,      // "正在连接..."
        Failed,          // "连接失败: " and the reason; the connection never opened
        Connected,       // "已连接 HOST:PORT"
        ConnectionError, // "连接错误: " and the reason; still connected as far as we know
        Disconnected,    // "连接已断开": the host ended the stream
        Closed,          // left by the user
    };
    Q_ENUM(State)

    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr qint64 kFpsWindowUs = 1000000;

    // Microseconds from a fixed start; the frame-rate window is measured with it.
    using Clock = std::function<qint64()>;

    // `auth` records the backend session; null for the application's account service.
    RemoteSession(const QString &host, int port, const QString &deviceId, AuthService *auth = nullptr,
                  QObject *parent = nullptr);
    ~RemoteSession() override;

    // Starts the native core and the connection. Once.
    void start();
    // Closes the connection at once and shuts the native core down (the user left).
    void close();

    State state() const { return m_state; }
    QString status() const { return m_status; }
    // Input is only sent while connected.
    bool isConnected() const;
    QString host() const { return m_host; }
    int port() const { return m_port; }

    int fps() const { return m_fps; }
    int frameCount() const { return m_frameCount; }
    // The latest picture, converted for painting (see setViewSize); null before the first
    // frame.
    QImage picture() const { return m_picture; }
    // The remote screen's size in pixels; empty before the first frame.
    QSize pictureSize() const { return m_pictureSize; }
    // The body the picture is fitted into: pictures are converted to the size they are painted
    // at there. Empty: kept at the remote size.
    void setViewSize(QSize size);
    // Received bytes of a message still incomplete.
    qsizetype bufferedBytes() const;

    // Writes one input event message (header, then body); dropped unless connected.
    void sendInput(const QByteArray &message);

    void setClock(Clock clock);

signals:
    void stateChanged(RemoteSession::State state);
    // A frame was decoded: the counters changed, and the picture too unless it is one of a
    // burst whose last frame replaces it.
    void frameDecoded();
    // The picture was replaced (also after a new target size).
    void pictureChanged();
    // The core refused a frame; nothing changed.
    void frameDropped();

private:
    void setState(State state, const QString &detail = {});
    void connectToHost();
    void onConnected();
    void onConnectTimeout();
    void onSocketError(QAbstractSocket::SocketError error);
    void subscribe();
    void onStreamEnd();
    void onOversizedMessage(quint32 length);
    void queueFrame(const QByteArray &payload);
    void onFrameDecoded(const QImage &picture, QSize size);
    void setPicture(const QImage &picture);
    void endBackendSession(int status);
    void dropSocket();
    void stopDecoding();
    AuthService *auth() const;

    const QString m_host;
    const int m_port;
    const QString m_deviceId;
    QPointer<AuthService> m_auth;

    State m_state = State::Connecting;
    QString m_status;
    bool m_started = false;
    bool m_subscribed = false;
    QString m_loadError;

    QTcpSocket *m_socket = nullptr;
    MessageChannel *m_channel = nullptr;
    QTimer m_connectTimer;
    std::optional<qint64> m_sessionId;

    QThread *m_decodeThread = nullptr;
    FrameDecodeWorker *m_worker = nullptr;

    QImage m_picture;
    QSize m_pictureSize;
    int m_fps = 0;
    int m_frameCount = 0;
    Clock m_clock;
    qint64 m_lastFpsTime = 0;
};
