#pragma once

#include "HandshakeMessage.h"
#include "PeerGreeting.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

class QSslConfiguration;
class QSslSocket;

// What runs on a new peer connection before its message stream: the host's greeting in the
// clear, TLS 1.3 with the host as the server, the viewer's greeting, then the password check
// with key confirmation. One side of
// it; HostHandshake and ViewerHandshake are the two. It drives the socket from start() until
// succeeded() or failed(), reads no byte past its last message and never closes the socket:
// its owner does.
class PeerHandshake : public QObject
{
    Q_OBJECT

public:
    enum class Error {
        None,
        Closed,              // the peer closed or reset the connection
        TimedOut,            // not done within kDeadline
        NotPeer,             // the peer does not speak this protocol
        IncompatibleVersion, // it speaks another version of it
        TlsFailed,           // no TLS session could be set up; errorDetail() has the words
        Malformed,           // a message broke the protocol
        // Ends seen by a viewer:
        UnknownHost,     // the host's fingerprint is not known yet: the user decides
        HostChanged,     // the host shows another fingerprint than the one expected
        PasswordNeeded,  // no password was given
        WrongPassword,   // the password check failed
        TooManyAttempts, // the host wants a wait first; waitSeconds()
        AccessOff,       // the host accepts no viewer now
        HostFull,        // the host has all the viewers it takes
        // Ends seen by a host:
        Refused, // the viewer was told it may not try now
    };
    Q_ENUM(Error)

    static constexpr std::chrono::milliseconds kDeadline{10000};

    explicit PeerHandshake(QObject *parent = nullptr);

    // Before start(): how long the whole handshake may take (kDeadline).
    void setDeadline(std::chrono::milliseconds deadline) { m_deadlineLength = deadline; }
    // Takes over a connected, unencrypted socket's signals until the end.
    void start(QSslSocket *socket);
    bool isDone() const { return m_done; }
    Error error() const { return m_error; }
    QString errorDetail() const { return m_errorDetail; }

signals:
    void succeeded();
    void failed(PeerHandshake::Error error);

protected:
    virtual void begin() = 0;
    virtual void onReadable() = 0;
    virtual void onEncrypted() = 0;
    virtual void onFailing() { }

    QSslSocket *socket() const { return m_socket; }
    static QSslConfiguration tlsConfiguration();
    // The peer's greeting when all of it is there (exactly its bytes are taken); fails the
    // handshake when they are no greeting of `from` in this version.
    std::optional<PeerGreeting> takeGreeting(PeerGreeting::Role from);
    // One handshake message when all of it is there; fails the handshake on an oversized one.
    std::optional<QByteArray> takeMessage();
    void send(const QByteArray &payload);
    // `secret`, or when it is empty 32 random bytes: the check then fails like a wrong password.
    static QByteArray orUnguessable(QByteArray secret);
    void succeed();
    void fail(Error error, const QString &detail = {});

private:
    void onSocketError(QAbstractSocket::SocketError error);
    void finish();

    QSslSocket *m_socket = nullptr;
    QTimer m_deadline;
    std::chrono::milliseconds m_deadlineLength = kDeadline;
    Error m_error = Error::None;
    QString m_errorDetail;
    bool m_done = false;
};
