#pragma once

#include "RequestMeter.h"

#include <QObject>
#include <QTimer>

class LibrarySocket;
class QTcpSocket;

// Stands between one client connection and the HTTP library, which would otherwise buffer a
// request of any size, read pipelined requests all at once and wait for slow clients forever.
// It reads the connection itself, judges each request head, and hands the library one whole
// request at a time; the next is not read until the answer to the one before has been written.
// A request that is too large or malformed is answered here with a failure envelope and the
// connection closed. Every phase has a deadline: the head must arrive within headMilliseconds
// of its first byte, the body at minBodyBytesPerSecond at least, and an idle connection is
// closed after idleMilliseconds. An encrypted connection must finish its handshake within
// headMilliseconds before any of that begins.
class RequestGuard : public QObject
{
    Q_OBJECT
public:
    RequestGuard(QTcpSocket *wire, LibrarySocket *library, RequestMeter::BodyLimit bodyLimit);

    // The guard of a socket given to the library (nullptr when there is none).
    static RequestGuard *of(QTcpSocket *librarySocket);

    // The request being answered asked for the connection to close after its answer.
    bool closesAfterResponse() const { return m_closeAfterResponse; }
    // Call once the answer to the request handed over has been written.
    void responseSent();

    // For a TLS connection: the handshake is running, and no request is read until it is done.
    void awaitHandshake();
    void handshakeDone();

    static constexpr qint64 maxHeadBytes = 16 * 1024;
    // What a client may send ahead while its answer is pending: one small request and more.
    static constexpr qint64 maxBytesAhead = 64 * 1024;
    static constexpr int headMilliseconds = 10000;
    static constexpr qint64 minBodyBytesPerSecond = 8 * 1024;
    static constexpr int idleMilliseconds = 60000;
    // Generous: a sign-in may wait behind other password hashes.
    static constexpr int answerMilliseconds = 120000;

private:
    enum class Phase { Handshake, Idle, Head, Body, Answering, Closing };

    void setPhase(Phase phase);
    void pump();
    void handOver();
    void expire();
    void refuse(RequestMeter::Verdict verdict);
    void drain();

    QTcpSocket *m_wire;
    LibrarySocket *m_library;
    RequestMeter m_meter;
    QByteArray m_request;
    Phase m_phase = Phase::Idle;
    bool m_closeAfterResponse = false;
    QTimer m_deadline;
};
