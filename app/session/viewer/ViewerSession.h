#pragma once

#include "ControlMessage.h"
#include "CursorMessage.h"
#include "FrameRate.h"
#include "LinkRace.h"
#include "PeerHandshake.h"
#include "PeerLink.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QRegion>
#include <QList>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <optional>

class AuthService;
class ClipboardBridge;
class ClipboardSync;
class FileTransfer;
class TransferBoard;
class FrameDecodeWorker;
class QThread;
class SessionRecord;
class TrustedHosts;

// The viewer's live session with one host: it connects (within 5 seconds), records the session
// with the backend when it has a device identifier, has the frames the host streams decoded and
// converted off the event loop, keeps the latest picture and measures the frame rate. Input
// events are written on the same link. It holds no text for the screen: the remote desktop page
// renders its state and error.
//
// At most kFramesInFlight frames are with the decoder and at most kFramesWaiting more wait for
// it. A keyframe makes every frame waiting before it needless, so it replaces them: a host
// flooding keyframes is read as fast as it sends, and only the newest are decoded. Deltas
// cannot be skipped, so when they fill the wait the link stops reading, TCP holds the host back
// and the host skips frames until this viewer takes bytes again, then resumes with a keyframe.
// So no host can grow this viewer's memory or keep its decoder busy long after the session.
//
// The link is secured before anything is read: the host must show the fingerprint expected of
// it (the account's device list, else the pin of an earlier session, else the one the user
// approved). A host seen for the first time stops the session in AwaitingTrust, and a missing
// password in AwaitingPassword; the page asks the user and calls trustSeenHost() or
// retryWithPassword(), which connect again. The pin is kept only after the password check
// succeeded.
//
// A connection that breaks once the stream flowed (cut, reset, closed without the host's word,
// or silent) is not the end: the session connects again by the route it had and with the same
// password, after growing delays (reconnectDelay()), for up to kReconnectWindow, and the host
// resumes with a keyframe. The host's own answer on the way (wrong password, no access, ...)
// ends the attempts with that answer; so does the window running out, with the break's error.
//
// Deleting the session at any moment (even while it is still connecting) ends the backend
// record once, closes the link and shuts the native core down; nothing that completes
// afterwards has an effect.
class ViewerSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Connecting,       // the link is being opened and secured
        AwaitingTrust,    // the host is unknown: seenFingerprint() waits for the user's decision
        AwaitingPassword, // the host wants a password and none was given
        Failed,           // the link never opened; error() says why
        Connected,        // the stream is coming (or about to)
        Reconnecting,     // the link broke: connecting again, reconnectAttempt() tells which time
        ConnectionError,  // an error on the link (error() says which); still connected as far as we know
        Disconnected,     // the host ended the stream
        Closed,           // left by the user
    };
    Q_ENUM(State)

    enum class Error {
        None,
        CoreMissing,    // the native core could not be loaded; errorDetail() has the loader's words
        ConnectTimeout, // not connected within kConnectTimeout
        ConnectFailed,  // refused, unreachable, name not found; errorDetail() has the system's words
        LinkFailed,     // an error on the open link; errorDetail() has the system's words
        FrameTooLarge,  // the host declared a frame over PeerMessage::FrameBound; oversizedLength()
        // The handshake:
        NotAHost,            // the peer does not speak the protocol
        IncompatibleVersion, // it speaks another version
        SecureFailed,        // no TLS session; errorDetail() has the words
        HandshakeTimeout,    // not secured within the handshake's deadline
        HostChanged,         // the host shows another fingerprint than the pinned one
        WrongPassword,       // the password check failed
        TooManyAttempts,     // the host wants a wait first; waitSeconds()
        AccessOff,           // the host accepts no viewer now, or stopped accepting this one
        HostFull,            // the host has all the viewers it takes
        HostStopped,         // the host stopped sharing
        HostSilent,          // nothing from the host, not even a keep-alive, for kSilenceLimit
        Unusable,            // the host sent only what cannot be shown, kUnusableLimit times in a row
    };
    Q_ENUM(Error)

    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr int kFramesInFlight = 2;
    static constexpr int kFramesWaiting = 2;
    static constexpr std::chrono::milliseconds kKeepAliveInterval{10000};
    static constexpr std::chrono::milliseconds kSilenceLimit{30000};
    static constexpr int kUnusableLimit = 64;
    static constexpr std::chrono::milliseconds kReconnectWindow{60000};
    // The wait before attempt `attempt` (1, 2, ...) to connect again: 1 s, doubling up to 15 s.
    static std::chrono::milliseconds reconnectDelay(int attempt);

    // `auth` records the backend session; null: no record.
    ViewerSession(const QString &host, int port, const QString &deviceId, AuthService *auth = nullptr,
                  QObject *parent = nullptr);
    ~ViewerSession() override;

    // Starts the native core and the connection. Once.
    void start();
    // Before start(): the password to try, and the fingerprint the host must show (from the
    // account's device list); `trusted` holds the pins of earlier sessions.
    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }
    void setKnownFingerprint(const QByteArray &fingerprint) { m_knownFingerprint = fingerprint; }
    QByteArray knownFingerprint() const { return m_knownFingerprint; }
    void setTrustedHosts(TrustedHosts *trusted) { m_trusted = trusted; }
    // Before start(): reach the account's device `hostDeviceId` instead of the address, by its
    // direct addresses ("IP:port", when `tryDirect`) and the relay at once; the first route the
    // host answers on is kept. The host must show the known fingerprint.
    void reachDevice(const QString &hostDeviceId, const QStringList &directAddresses, bool tryDirect);
    // The route of the link in use (a session by address is always direct).
    LinkRace::Path path() const { return m_path; }
    bool isDeviceSession() const { return !m_hostDeviceId.isEmpty(); }
    // In AwaitingTrust: accept the fingerprint shown and connect again.
    void trustSeenHost();
    // In AwaitingPassword or after WrongPassword: connect again with `password`.
    void retryWithPassword(const QString &password);

    // The fingerprint the host showed, once TLS was set up.
    QByteArray seenFingerprint() const { return m_seenFingerprint; }
    // The fingerprint the host must show: the account's, else the one the user approved, else
    // the pin of an earlier session; empty for a host seen for the first time.
    QByteArray expectedFingerprint() const;
    quint32 waitSeconds() const { return m_waitSeconds; }
    // "host:port", the key of the host's pin; "device:ID" for a device of the account.
    QString address() const;
    // While Reconnecting: the attempt under way or next, from 1.
    int reconnectAttempt() const { return m_reconnectAttempt; }
    // Closes the link at once and shuts the native core down (the user left).
    void close();

    State state() const { return m_state; }
    Error error() const { return m_error; }
    QString errorDetail() const { return m_errorDetail; }
    quint32 oversizedLength() const { return m_link ? m_link->oversizedLength() : 0; }
    // Input is only sent while connected.
    bool isConnected() const;
    QString host() const { return m_host; }
    int port() const { return m_port; }

    int fps() const { return m_rate.fps(); }
    int frameCount() const { return m_rate.framesInWindow(); }
    // The latest picture, converted for painting (see setViewSize); null before the first frame.
    QImage picture() const { return m_picture; }
    // Where picture() differs from the picture before it, in its pixels.
    QRegion pictureChange() const { return m_pictureChange; }
    // The remote screen's size in pixels; empty before the first frame.
    QSize pictureSize() const { return m_pictureSize; }
    // The body the picture is fitted into: pictures are converted to the size they are painted
    // at there. Empty: kept at the remote size.
    void setViewSize(QSize size);
    // Received bytes of a message still incomplete.
    qsizetype bufferedBytes() const { return m_link ? m_link->bufferedBytes() : 0; }
    // Frames handed to the decoder and not decoded yet.
    int framesInFlight() const { return m_framesInFlight; }
    // Frames received and not handed to the decoder yet.
    int framesWaiting() const { return int(m_waiting.size()); }

    // The host's pointer as this viewer is to draw it at its own pointer; a null image while the
    // host draws it into the picture (the start of every stream, until the host says otherwise,
    // which it does only after this viewer told it that it draws the pointer itself).
    CursorMessage::Shape pointerShape() const { return m_pointerShape; }

    // This program's clipboard, shared with the host while connected.
    ClipboardBridge *clipboard() const { return m_clipboardBridge; }
    // Files to and from the host while connected; whatever is under way ends with the connection.
    TransferBoard *transfers() const { return m_transfers; }
    FileTransfer *files() const { return m_files; }

    // Writes one input event message (header, then body); dropped unless connected.
    void sendInput(const QByteArray &message);

    void setClock(FrameRate::Clock clock) { m_rate.setClock(std::move(clock)); }
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silenceTimer.setInterval(limit); }
    // Delays and window as a fraction of the real ones, for tests that cannot wait a minute.
    void setReconnectScale(double scale) { m_reconnectScale = scale; }

signals:
    void stateChanged(ViewerSession::State state);
    // A frame was decoded: the counters changed, and the picture too unless it is one of a
    // burst whose last frame replaces it.
    void frameDecoded();
    // The picture was replaced (also after a new target size).
    void pictureChanged();
    // The core refused a frame; nothing changed.
    void frameDropped();
    // The message stream of a connection began (again, after a reconnection): from now on
    // sendInput() reaches the host.
    void streamOpened();
    // pointerShape() changed.
    void pointerShapeChanged();
    // A program on the host moved its pointer there (remote picture pixels).
    void hostPointerMoved(QPoint position);

private:
    void setState(State state);
    void fail(State state, Error error, const QString &detail = {});
    void openLink();
    void requestRelayRoute();
    void adoptLink(PeerLink *link, LinkRace::Path path);
    void onOpened();
    void onRefused();
    void onPayload(const QByteArray &payload);
    bool takePointerMessage(const QByteArray &payload);
    void setPointerShape(const CursorMessage::Shape &shape);
    void onKeepAliveTick();
    void onSilent();
    void countUnusable();
    void onLinkError(QAbstractSocket::SocketError error);
    void onLinkEnded(PeerLink::End end);
    bool showedAnotherIdentity() const;
    void breakOff(Error error, const QString &detail = {});
    void scheduleReconnect();
    void reconnect();
    void giveUp();
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;
    void subscribe();
    void queueFrame(const QByteArray &payload);
    void feedDecoder();
    void frameDone();
    void onFrameDecoded(const QImage &picture, QSize size, const QRegion &change);
    void setPicture(const QImage &picture, const QRegion &change);
    void stopDecoding();

    const QString m_host;
    const int m_port;

    State m_state = State::Connecting;
    Error m_error = Error::None;
    QString m_errorDetail;
    bool m_started = false;
    bool m_subscribed = false;

    QString m_password;
    QByteArray m_knownFingerprint;
    QByteArray m_approvedFingerprint;
    QByteArray m_seenFingerprint;
    quint32 m_waitSeconds = 0;
    TrustedHosts *m_trusted = nullptr;

    AuthService *m_auth;
    QString m_hostDeviceId;
    QStringList m_directAddresses;
    QString m_relayRefusal;
    LinkRace *m_race = nullptr;
    LinkRace::Path m_path = LinkRace::Path::Direct;
    PeerLink *m_link = nullptr;
    SessionRecord *m_record;
    ClipboardSync *m_clipboard;
    CursorMessage::Shape m_pointerShape;
    ClipboardBridge *m_clipboardBridge;
    FileTransfer *m_files;
    TransferBoard *m_transfers;
    QThread *m_decodeThread = nullptr;
    FrameDecodeWorker *m_worker = nullptr;
    int m_framesInFlight = 0;
    QList<QByteArray> m_waiting;

    QImage m_picture;
    QRegion m_pictureChange;
    QSize m_pictureSize;
    FrameRate m_rate;

    // Reconnecting after a break: the route that won first, and the error the break would end with.
    std::optional<LinkRace::Route> m_keptRoute;
    Error m_breakError = Error::None;
    QString m_breakDetail;
    int m_reconnectAttempt = 0;
    QDeadlineTimer m_reconnectDeadline;
    QTimer m_reconnectTimer;
    double m_reconnectScale = 1.0;

    QTimer m_keepAliveTimer;
    QTimer m_silenceTimer;
    bool m_sentSinceTick = false;
    int m_unusableInARow = 0;
};
