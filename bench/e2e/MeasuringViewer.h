#pragma once

#include "DecodedFrame.h"
#include "MessageReassembler.h"
#include "TarvoCore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <functional>

class FileTransfer;

// A viewer that only receives, decodes and counts: the stream as the real viewer gets it,
// without painting. The processor time it reports covers its own receiving and decoding only.
class MeasuringViewer : public QObject
{
    Q_OBJECT

public:
    struct Totals
    {
        qint64 frames = 0;
        qint64 bytes = 0; // of the stream, headers included (inside TLS)
        qint64 cpuNs = 0; // receiving and decoding
        qint64 failedDecodes = 0;
    };

    MeasuringViewer();

    // Connects and passes the viewer's handshake with the host's password and fingerprint.
    // `preamble` goes out before the handshake: the relay's key, which the relay wants first;
    // empty for a direct connection to the host.
    bool connectTo(const QString &host, quint16 port, const QByteArray &preamble, const QString &password,
                   const QByteArray &fingerprint);
    // Closes the connection, so that the host streams to another viewer alone.
    void close();
    void sendKey(const QString &key);
    // Files this viewer sends to the host, as the real viewer sends them: chunks only while
    // the connection has room.
    FileTransfer *files() const { return m_files; }
    // Called with each picture as soon as it is decoded (its decode time counted, the time the
    // callback itself takes not). A copy kept by the callback stays valid.
    void onFrame(std::function<void(const DecodedFrame &)> callback) { m_onFrame = std::move(callback); }

    Totals totals() const { return m_totals; }
    void resetTotals() { m_totals = {}; }
    const DecodedFrame &picture() const { return m_picture; }
    qint64 msSinceLastFrame() const { return m_sinceFrame.elapsed(); }

private:
    void readAvailable();
    void send(const QByteArray &json);

    QSslSocket m_socket;
    // As the real viewer does, an idle viewer tells the host it is still there.
    QTimer m_keepAlive;
    MessageReassembler m_reassembler;
    TarvoCore m_core;
    DecodedFrame m_picture;
    Totals m_totals;
    QElapsedTimer m_sinceFrame;
    std::function<void(const DecodedFrame &)> m_onFrame;
    FileTransfer *m_files;
};
