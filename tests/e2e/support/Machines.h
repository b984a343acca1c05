#pragma once

#include "Pictures.h"
#include "Program.h"
#include "VirtualDisplay.h"

#include <QRectF>
#include <QTemporaryDir>

#include <memory>

// The root colour of the host's screen: the picture's edges in a viewer are found by it.
inline constexpr QRgb kHostBackground = 0xFF2E6BB0;
inline constexpr QSize kHostScreen(1280, 800);
inline constexpr QSize kViewerScreen(1440, 900);
// Where the host's own clients sit, clear of the screen's edges.
inline constexpr QRect kXtermArea(40, 40, 0, 0);
inline constexpr QRect kRecorderArea(80, 560, 320, 180);
inline constexpr QRect kHostWindowArea(760, 40, 480, 720);

QString tarvoBinary(const QString &name);
quint16 freeLoopbackPort();

// One user's machine: a display of its own and a private data folder for the program, with the
// backend's address already in its session file so that nothing leaves the loopback network.
class Machine
{
public:
    Machine(QSize screen, const QString &serverUrl);
    virtual ~Machine() = default;

    bool startDisplay();
    // Runs the program in a network namespace of the test's making (see NetworkLab).
    void setNetworkNamespace(const QString &name) { m_tarvo.setNetworkNamespace(name); }
    VirtualDisplay &display() { return m_display; }
    XConnection &x() { return m_display.x(); }
    QString dataDir() const { return m_home.path() + QStringLiteral("/tarvo"); }
    void writeSession(const QByteArray &json);
    // A file only its owner may read, holding `password`, for --password-file.
    QString writePasswordFile(const QString &password);
    // Pins `fingerprint` for `address` in the program's trusted hosts, as an earlier session
    // with that host would have.
    void trustHost(const QString &address, const QByteArray &fingerprint);
    // The fingerprint of the host identity in the data directory, once the program made it.
    QByteArray hostFingerprint() const;

    // tarvo_remote with the given arguments on this machine's display.
    bool startTarvo(const QStringList &arguments);
    Program &tarvo() { return m_tarvo; }
    // The program's top-level window once it is on the screen.
    std::optional<XConnection::WindowId> tarvoWindow();
    // Places the program's window as a person would with the window manager.
    bool placeTarvoWindow(QRect area);
    // What the program's window shows, as words read off the screen. The screen is read again
    // only when it has changed since the last reading, a blinking text cursor aside.
    const QList<Pictures::Word> &tarvoWords();
    // The same as text, with no white space.
    QString tarvoText();
    // Whether the program's window shows `text`, by its letters and digits alone.
    bool showsText(const QString &text);
    // Whether the program's device list shows a device whose name holds `name` with "在线" on
    // its row.
    bool showsOnlineDevice(const QString &name);
    // Clicks the middle of `text` where the program's window shows it; false when it is not
    // readable there.
    bool clickText(const QString &text);
    // Clicks `offset` away from the top left of `label` where the program's window shows it: a
    // button drawn as an icon, found by the text beside it. False when `label` is not readable.
    bool clickBeside(const QString &label, QPoint offset);
    // The one-time access code the program's host screen shows, copied with its button as a
    // person would to pass it on; empty when the button is not found or the clipboard holds no
    // code.
    QString copyAccessCode(int timeoutMs);
    // Keeps what the screen shows for a person to look at after a failure (in the folder that
    // TARVO_E2E_SHOTS names, else the system's temporary folder).
    void saveScreenshot(const QString &name);

protected:
    Program &addProgram();

private:
    QTemporaryDir m_home;
    VirtualDisplay m_display;
    Program m_tarvo;
    QRect m_readFrame;
    QImage m_readPicture;
    QList<Pictures::Word> m_readWords;
    std::vector<std::unique_ptr<Program>> m_programs;
};

// The controlled machine: an xterm whose typed lines go to a file, a window that reports the
// clicks and keys it receives, and tarvo_remote sharing the screen on a port of its own.
class HostMachine : public Machine
{
public:
    explicit HostMachine(const QString &serverUrl);

    bool start();
    // The display with its own clients on it, and nothing shared yet.
    bool startDesktop();
    // Shares with a permanent password for the run (password()).
    bool startSharing();
    quint16 port() const { return m_port; }
    static QString password() { return QStringLiteral("e2e-unattended-7"); }
    Program &recorder() { return *m_recorder; }
    // Every line typed into the xterm so far, as the shell received it.
    QString typedText() const;
    std::optional<XConnection::WindowId> xtermWindow() { return x().findWindow(QStringLiteral("e2e-xterm")); }
    bool isListening() const;

private:
    quint16 m_port = 0;
    Program *m_xterm = nullptr;
    Program *m_recorder = nullptr;
};

// The controlling machine: tarvo_remote connected to a host.
class ViewerMachine : public Machine
{
public:
    explicit ViewerMachine(const QString &serverUrl);

    // Connects with --connect and the host's password, the host pinned as after an earlier
    // session.
    bool connectTo(quint16 port, QRect windowArea, const QString &password, const QByteArray &fingerprint);
    // The host's picture as it appears on this screen: found by the host's background colour
    // along the picture's edges. Empty while no picture is shown.
    QRectF pictureArea();
    // Where on this screen a point of the host's screen appears.
    QPoint toScreen(QPointF hostPoint, QRectF pictureArea) const;
    // What the viewer shows of the host's screen, and the host's screen scaled to the same size.
    QImage picture(QRectF pictureArea);
};
