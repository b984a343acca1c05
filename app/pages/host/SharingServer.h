#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

class CaptureWorker;
class QTcpServer;
class QThread;
class ViewerLink;

// The host's sharing server, without any widget: the listener, the accepted viewers, the
// frames they are sent and the input they send, the status line and the capture rate.
//
// The native core is driven by a CaptureWorker on a thread of its own; this object and the
// connections live on the thread that created it. Everything the screen shows changes through
// this object and is announced by changed() (and stateChanged() for the state).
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

    static constexpr int kDefaultPort = 28080;

    // Loads the native core; when it cannot be loaded every core call fails and the status
    // says so, but the server still works. Port 0 picks a free port when sharing starts.
    explicit SharingServer(int port = kDefaultPort, QObject *parent = nullptr);
    ~SharingServer() override;

    State state() const { return m_state; }
    bool isSharing() const { return m_state == State::Sharing || m_state == State::Serving; }
    QString status() const { return m_status; }
    int fps() const { return m_fps; }
    bool allowControl() const { return m_allowControl; }
    int port() const { return m_port; }
    QString localIp() const { return m_localIp; }
    int viewerCount() const { return int(m_viewers.size()); }
    QList<ViewerLink *> viewers() const { return m_viewers; }

    void setAllowControl(bool allow);
    void setLocalIp(const QString &address);
    // How long a viewer may take no frame bytes before it is closed.
    void setViewerStuckLimit(std::chrono::milliseconds limit) { m_stuckLimit = limit; }

    void initCore();
    void startSharing();
    void stopSharing();
    // Captures a preview JPEG; previewReady() follows.
    void requestPreview();

signals:
    void stateChanged(SharingServer::State state);
    // Status, rate, access, address or viewers changed.
    void changed();
    // The preview JPEG, empty when the core had none.
    void previewReady(const QByteArray &jpeg);
    void viewerAccepted(ViewerLink *viewer);

private:
    void setState(State state);
    void setStatus(const QString &status);
    QString address() const;
    void onCoreInitialized(bool ok);
    void onCaptureStarted(quint64 generation, bool captureOk);
    void acceptPending();
    void accept(ViewerLink *viewer);
    void onViewerEnded(ViewerLink *viewer);
    void onFrame(quint64 generation, const QByteArray &block, bool keyframe);
    void countFrame();
    void closeAll();
    template<typename Slot, typename... Args>
    void callWorker(Slot slot, Args... args);

    QThread *m_thread;
    CaptureWorker *m_worker;
    QTcpServer *m_server = nullptr;
    QList<ViewerLink *> m_viewers;
    State m_state = State::Stopped;
    QString m_status;
    QString m_localIp;
    int m_port;
    bool m_allowControl = true;
    int m_fps = 0;
    int m_frameCount = 0;
    QElapsedTimer m_lastFpsTime;
    quint64 m_generation = 0;
    std::chrono::milliseconds m_stuckLimit;
};
