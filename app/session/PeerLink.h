#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class MessageChannel;
class PeerHandshake;
class QSslSocket;

// One connection between a viewer and a host as both sides use it: the socket, the handshake
// that secures it, the stream of whole messages on it and the way it ends. A host wraps every
// connection it accepts; a viewer dials out with open(). Whatever path a connection came by
// enters the session through here, and nothing of the stream is sent or read before the
// handshake (greetings, TLS, the password check) has succeeded: opened() says it has.
//
// Messages flow only after startReading(); what arrives earlier, and how the connection ended
// meanwhile, is kept and reported in order then. Reading can be paused: the socket buffers at
// most MessageChannel::ReadBufferSize bytes and TCP then holds the sender back.
class PeerLink : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Connecting, // open() called, not connected yet
        Securing,   // connected, the handshake is running
        Open,       // secured: messages can be sent and read
        Ended,      // closed, failed or never opened; end() says why
    };
    Q_ENUM(State)

    enum class End {
        None,
        ConnectTimeout, // not connected within the deadline given to open()
        ConnectFailed,  // refused, unreachable or the name was not found
        ClosedByPeer,   // the other side closed the connection
        Failed,         // reset or another error on an open connection
        Oversized,      // the peer declared a message longer than the bound
        ClosedHere,     // this side closed it
        Refused,        // the handshake failed; handshake() says why
    };
    Q_ENUM(End)

    // An accepted, connected socket, secured by `handshake` at once; the link takes both over.
    PeerLink(QSslSocket *socket, quint32 maxIncoming, PeerHandshake *handshake, QObject *parent = nullptr);
    // A link that open() connects and `handshake` then secures; the link takes it over.
    PeerLink(quint32 maxIncoming, PeerHandshake *handshake, QObject *parent = nullptr);
    ~PeerLink() override;

    // The deadline covers the name lookup, not the handshake. opened() or ended() follows.
    // `preamble` is written in the clear before the handshake: the key that a relay pairs
    // this connection by.
    void open(const QString &host, quint16 port, std::chrono::milliseconds deadline, const QByteArray &preamble = {});
    void startReading();
    void setReadingPaused(bool paused);
    // The bound for incoming messages from the next one on.
    void setMaxIncoming(quint32 maxIncoming);
    quint32 maxIncoming() const { return m_maxIncoming; }

    State state() const { return m_state; }
    End end() const { return m_end; }
    bool isOpen() const { return m_state == State::Open; }
    PeerHandshake *handshake() const { return m_handshake; }
    // The system's words for the last socket error: a detail for the screen and the logs.
    QString errorText() const { return m_errorText; }
    // The declared length that ended the link with End::Oversized.
    quint32 oversizedLength() const { return m_oversizedLength; }
    // "address:port" of the other side, for diagnostics.
    QString peerName() const;
    QHostAddress peerAddress() const;
    qint64 unsentBytes() const;
    // Received bytes of a message not handed out yet.
    qsizetype bufferedBytes() const;

    // A block made by PeerMessage::block, written at once and handed to the system now.
    bool sendPreparedBlock(const QByteArray &block);
    // Header and payload as two writes.
    bool sendSplit(const QByteArray &payload);

    // Ends the link from this side at once, unsent bytes discarded; ended() is not emitted.
    void close();
    // Sends `payload` as the last message and ends the link from this side once it has left,
    // or after kFarewellLimit at the latest; ended() is not emitted.
    void closeAfter(const QByteArray &payload);

    static constexpr std::chrono::milliseconds kFarewellLimit{5000};

signals:
    void opened();
    void messageReceived(const QByteArray &payload);
    void bytesWritten();
    // An error on the open connection, reported before the end it usually brings.
    void errorOccurred(QAbstractSocket::SocketError error);
    // Emitted once, never after close().
    void ended(PeerLink::End end);

private:
    void watchSocket();
    void onConnected();
    void secure();
    void onSecured();
    void onRefused();
    void onConnectTimeout();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onOversized(quint32 length);
    void finish(End end);
    void reportEnd();

    QSslSocket *m_socket = nullptr;
    PeerHandshake *m_handshake;
    MessageChannel *m_channel = nullptr;
    quint32 m_maxIncoming;
    QTimer m_connectTimer;
    QByteArray m_preamble;
    State m_state = State::Connecting;
    End m_end = End::None;
    QString m_errorText;
    quint32 m_oversizedLength = 0;
    bool m_reading = false;
    bool m_paused = false;
    bool m_leaving = false;
    // An error seen before reading started, reported when it starts.
    std::optional<QAbstractSocket::SocketError> m_heldError;
};
