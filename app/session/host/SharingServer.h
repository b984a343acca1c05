#pragma once

#include "FrameRate.h"
#include "ServicePorts.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class CaptureWorker;
class PeerLink;
class QTcpServer;
class QThread;
class ViewerLink;

// The host's sharing server: the listener, the accepted viewers, the frames they are sent and
// the input they send, and the capture rate. It holds no text for the screen: the host page
// renders its state, error and facts.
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
    };
    Q_ENUM(Error)

    // What the core's initialisation reported.
    enum class CoreStatus { Unknown, Ready, Failed };
    Q_ENUM(CoreStatus)

    static constexpr int kDefaultPort = tarvo::ports::sharing;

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

    void setAllowControl(bool allow);
    void setLocalIp(const QString &address);
    // How long a viewer may take no frame bytes before it is closed.
    void setViewerStuckLimit(std::chrono::milliseconds limit) { m_stuckLimit = limit; }
    // The clock the capture rate is measured with.
    void setClock(FrameRate::Clock clock) { m_rate.setClock(std::move(clock)); }

    void initCore();
    void startSharing();
    void stopSharing();
    // Captures a preview JPEG; previewReady() follows.
    void requestPreview();
    // Takes an open link from anywhere (the listener, a relay) as a viewer, unless access is off.
    void acceptLink(PeerLink *link);

signals:
    void stateChanged(SharingServer::State state);
    // State, error, rate, access, address or viewers changed.
    void changed();
    // The preview JPEG, empty when the core had none.
    void previewReady(const QByteArray &jpeg);
    void viewerAccepted(ViewerLink *viewer);

private:
    void setState(State state);
    void onCoreInitialized(bool ok);
    void onCaptureStarted(quint64 generation, bool captureOk);
    void acceptPending();
    void onViewerEnded(ViewerLink *viewer);
    void onFrame(quint64 generation, const QByteArray &block, bool keyframe);
    void closeAll();
    void releaseInputOf(ViewerLink *viewer);
    template<typename Slot, typename... Args>
    void callWorker(Slot slot, Args... args);

    QThread *m_thread;
    CaptureWorker *m_worker;
    QTcpServer *m_server = nullptr;
    QList<ViewerLink *> m_viewers;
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
};
