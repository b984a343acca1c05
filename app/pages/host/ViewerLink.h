#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class MessageChannel;
class QTcpSocket;
class QTimer;

// One accepted viewer: its connection, the input events it sends and the frames it is sent.
//
// A viewer only ever receives frames it can apply: nothing until a keyframe, then every frame in
// order. When it stops taking bytes and its unsent bytes pass a bound of a few frames, it gets
// nothing more until they have all left; then it waits for a fresh keyframe (and asks for one).
// The others are not held up. A viewer stuck past a time limit is closed. Its input is
// delivered whatever its frames do.
class ViewerLink : public QObject
{
    Q_OBJECT

public:
    enum class Flow {
        AwaitingKeyframe, // nothing sent yet, or resuming after a backlog
        Streaming,        // every frame is sent
        Backlogged,       // over the bound: frames are skipped until the backlog has left
    };
    Q_ENUM(Flow)

    // Unsent bytes above which a viewer gets no more frames.
    static constexpr qint64 kUnsentBound = 2 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kStuckLimit{10000};

    // Takes ownership of the connected socket.
    explicit ViewerLink(QTcpSocket *socket, QObject *parent = nullptr);
    ~ViewerLink() override;

    Flow flow() const { return m_flow; }
    QTcpSocket *socket() const { return m_socket; }
    void setStuckLimit(std::chrono::milliseconds limit);

    // Sends the frame block when this viewer can apply it and is keeping up.
    void offer(const QByteArray &block, bool keyframe);
    // Closes the connection from this side at once; ended() is not emitted for it.
    void close();

signals:
    void flowChanged(ViewerLink::Flow flow);
    // The text of one input event, already checked to be UTF-8.
    void inputReceived(const QString &text);
    void keyframeWanted();
    // The connection ended or failed (not after close()).
    void ended();

private:
    void setFlow(Flow flow);
    void send(const QByteArray &block);
    void onBytesWritten();
    void onPayload(const QByteArray &payload);
    void onStuck();
    void end();

    QTcpSocket *m_socket;
    MessageChannel *m_channel;
    QTimer *m_stuckTimer;
    Flow m_flow = Flow::AwaitingKeyframe;
    bool m_ended = false;
};
