#pragma once

#include "ControlMessage.h"
#include "FrameRate.h"
#include "HostIdentity.h"
#include "ServicePorts.h"

#include <QByteArray>
#include <QList>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

class CaptureWorker;
#include "HostAccess.h"
class PeerLink;
class PeerListener;
class QSslSocket;
class QThread;
class ViewerLink;

// The host's sharing server: the listener, the accepted viewers, the frames they are sent and
// the input they send, and the capture rate. It holds no text for the screen: the host page
// renders its state, error and facts.
//
// Every connection is secured first (HostHandshake with the host's identity and access): at
// most kMaxHandshakes run at once, kMaxHandshakesPerAddress from one address, and a viewer
// becomes one only when its password check succeeded. At most maxViewers() are served.
// Switching access off ends every viewer's session, each told why.
//
// The native core is driven by a CaptureWorker on a thread of its own; this object and the
// connections live on the thread that created it. Every change is announced by changed() (and
// stateChanged() for the state).
class SharingServer : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Stopped,  // no listener
        Starting, // capture is being started; the listener follows
        Sharing,  // listening, no viewer
        Serving,  // listening, with viewers
    };
    Q_ENUM(State)

    enum class Error {
        None,
        ListenFailed, // the port could not be listened on; errorDetail() has the system's words
        NoIdentity,   // the host's certificate could not be had; errorDetail() says why
    };
    Q_ENUM(Error)

    // What the core's initialisation reported.
    enum class CoreStatus { Unknown, Ready, Failed };
    Q_ENUM(CoreStatus)

    static constexpr int kDefaultPort = tarvo::ports::sharing;
    static constexpr int kDefaultMaxViewers = 8;
    static constexpr int kMaxHandshakes = 8;
    static constexpr int kMaxHandshakesPerAddress = 2;
    // A viewer that went may come back with the access code it came in with for this long; a
    // viewer reconnects for up to a minute.
    static constexpr std::chrono::milliseconds kCodeGrace{60000};

    // Loads the native core; when it cannot be loaded every core call fails and the status
    // says so, but the server still works. Port 0 picks a free port when sharing starts.
    explicit SharingServer(int port = kDefaultPort, QObject *parent = nullptr);
    ~SharingServer() override;

    State state() const { return m_state; }
    bool isSharing() const { return m_state == State::Sharing || m_state == State::Serving; }
    Error error() const { return m_error; }
    QString errorDetail() const { return m_errorDetail; }
    CoreStatus coreStatus() const { return m_coreStatus; }
    // False when the running share could not start capture: viewers get no picture.
    bool hasPicture() const { return m_hasPicture; }
    // A viewer has come and gone since sharing started.
    bool hadViewers() const { return m_hadViewers; }
    // Sharing was stopped on request at least once.
    bool wasStopped() const { return m_wasStopped; }
    int fps() const { return m_rate.fps(); }
    bool allowControl() const { return m_allowControl; }
    int port() const { return m_port; }
    QString localIp() const { return m_localIp; }
    // "address:port" as it was when the listener started; empty before.
    QString sharedAddress() const { return m_sharedAddress; }
    int viewerCount() const { return int(m_viewers.size()); }
    QList<ViewerLink *> viewers() const { return m_viewers; }
    int handshakeCount() const { return int(m_handshaking.size()); }
    int maxViewers() const { return m_maxViewers; }
    // The picture quality the frames are coded at: the highest the viewers asked for.
    int pictureQuality() const { return m_quality; }
    // Whether the host's pointer is drawn into the picture: unless every viewer draws it itself.
    bool pointerDrawn() const { return m_pointerDrawn; }
    HostAccess *access() const { return m_access; }
    const HostIdentity &identity() const { return m_identity; }

    // What connections are secured with; sharing does not start without a valid identity.
    // `access` is not taken over.
    void setSecurity(const HostIdentity &identity, HostAccess *access);
    void setMaxViewers(int count) { m_maxViewers = qMax(1, count); }

    void setAllowControl(bool allow);
    void setLocalIp(const QString &address);
    // How long a viewer may take no frame bytes before it is closed.
    void setViewerStuckLimit(std::chrono::milliseconds limit) { m_stuckLimit = limit; }
    // How long a viewer may send nothing, not even a keep-alive, before it is closed.
    void setViewerSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }
    void setCodeGrace(std::chrono::milliseconds grace) { m_codeGrace.setInterval(grace); }
    // The clock the capture rate is measured with.
    void setClock(FrameRate::Clock clock) { m_rate.setClock(std::move(clock)); }

    void initCore();
    void startSharing();
    void stopSharing();
    // Captures a preview JPEG, with `onlyIfChanged` only when the screen changed since the last
    // one; previewReady() follows either way.
    void requestPreview(bool onlyIfChanged);
    // Secures a connection from anywhere (the listener, a relay); it becomes a viewer once its
    // password check succeeds.
    void admit(QSslSocket *socket);
    // Takes a secured link as a viewer, unless access is off or the host is full.
    void acceptLink(PeerLink *link);

signals:
    void stateChanged(SharingServer::State state);
    // State, error, rate, access, address or viewers changed.
    void changed();
    // The preview JPEG, empty when the core had none or the screen had not changed.
    void previewReady(const QByteArray &jpeg);
    void viewerAccepted(ViewerLink *viewer);

private:
    void setState(State state);
    void onCoreInitialized(bool ok);
    void onCaptureStarted(quint64 generation, bool captureOk);
    void acceptPending();
    bool mayHandshakeWith(const QSslSocket &socket) const;
    void onHandshakeEnded(PeerLink *link);
    void onViewerEnded(ViewerLink *viewer);
    void viewerGone(ViewerLink *viewer);
    void onFrame(quint64 generation, const QByteArray &block, bool keyframe);
    void closeAll(ControlMessage::ByeReason reason);
    void releaseInputOf(ViewerLink *viewer);
    void chooseQuality();
    void choosePointerDrawing();
    void onPointerShapesTaken(ViewerLink *viewer);
    void tellPointer(ViewerLink *viewer);
    void onPointerShape(const QImage &shape, QPoint hotSpot);
    void onPointerMoved(QPoint position, quint64 movedBy);
    template<typename Slot, typename... Args>
    void callWorker(Slot slot, Args... args);

    QThread *m_thread;
    CaptureWorker *m_worker;
    PeerListener *m_server = nullptr;
    HostIdentity m_identity;
    QPointer<HostAccess> m_access;
    QList<PeerLink *> m_handshaking;
    QList<ViewerLink *> m_viewers;
    // Viewers that came in with the one-time access code: it is renewed kCodeGrace after the
    // last of them went, unless one came back with it by then.
    QSet<ViewerLink *> m_codeViewers;
    QTimer m_codeGrace;
    int m_maxViewers = kDefaultMaxViewers;
    int m_quality = ControlMessage::kDefaultQuality;
    bool m_pointerDrawn = true;
    QByteArray m_pointerShape; // the shape message of the pointer as last reported; empty before
    State m_state = State::Stopped;
    Error m_error = Error::None;
    QString m_errorDetail;
    CoreStatus m_coreStatus = CoreStatus::Unknown;
    bool m_hasPicture = true;
    bool m_hadViewers = false;
    bool m_wasStopped = false;
    QString m_localIp;
    QString m_sharedAddress;
    int m_port;
    bool m_allowControl = true;
    FrameRate m_rate;
    quint64 m_generation = 0;
    quint64 m_nextViewerId = 1;
    std::chrono::milliseconds m_stuckLimit;
    std::chrono::milliseconds m_silenceLimit;
};
