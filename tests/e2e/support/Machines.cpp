/*
 * Plays separate computers on one: each Machine has an X display, a home folder of its own and the
 * program running in them. Settings go in through files and environment variables; afterwards the
 * test works as a user would, finding the window by title, reading words off a grab of it and
 * clicking where they stand. The last reading and the window frame it came from are kept together,
 * and clicks are computed from both. HostMachine adds a desktop with a terminal and a recorder,
 * and ViewerMachine finds the host's screen inside its own window.
 */
#include "Machines.h"

#include "HostIdentity.h"
#include "Pictures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <cmath>

namespace {

// The title of the program's window on every platform.
const QString kTarvoTitle = QStringLiteral("TARVO Remote");
constexpr int kStartMs = 30000;
// A text cursor blinking in a focused field: a screen that differs by no more than that reads
// the same.
constexpr int kCaretPixels = 64;

} // namespace

QString tarvoBinary(const QString &name)
{
    return qEnvironmentVariable("TARVO_BIN_DIR") + QLatin1Char('/') + name;
}

// Listening on port 0 makes the system pick a free port. The probe closes on return and the number
// is then reserved for no one, so it should be fetched right before use. A failed listen gives 0.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Machine::Machine(QSize screen, const QString &serverUrl)
    : m_display(screen)
{
    m_tarvo.environment().insert(QStringLiteral("APPDATA"), m_home.path());
    m_tarvo.environment().insert(QStringLiteral("HOME"), m_home.path());
    // A machine with no desktop session bus: the program keeps its key in its data folder.
    // Without an address, the D-Bus library would start a bus of its own on this display and,
    // through it, a keyring that asks on the screen for a new password.
    m_tarvo.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                 QStringLiteral("unix:path=%1/no-session-bus").arg(m_home.path()));
    // A computer of its own: without this the program would take the identity of the computer
    // running the test, the same for every machine, and the backend would see one device.
    QDir().mkpath(dataDir());
    QFile identity(dataDir() + QStringLiteral("/machine_id"));
    if (identity.open(QIODevice::WriteOnly))
        identity.write(QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8());
    if (!serverUrl.isEmpty()) {
        QJsonObject session{{"token", QJsonValue()}, {"user", QJsonValue()}, {"server_url", serverUrl}};
        writeSession(QJsonDocument(session).toJson(QJsonDocument::Compact));
    }
}

bool Machine::startDisplay()
{
    return m_display.start();
}

void Machine::writeSession(const QByteArray &json)
{
    QDir().mkpath(dataDir());
    QFile file(dataDir() + QStringLiteral("/session.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(json);
}

QString Machine::writePasswordFile(const QString &password)
{
    const QString path = m_home.path() + QStringLiteral("/password.txt");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(password.toUtf8() + '\n');
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Writes a file with this one host in it, so a second call forgets the first. The raw fingerprint
// is stored as lowercase hex: the bytes AB 01 become "ab01".
void Machine::trustHost(const QString &address, const QByteArray &fingerprint)
{
    QDir().mkpath(dataDir());
    QFile file(dataDir() + QStringLiteral("/trusted-hosts.json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(QJsonObject{{address, QString::fromLatin1(fingerprint.toHex())}}).toJson());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray Machine::hostFingerprint() const
{
    QFile file(dataDir() + QStringLiteral("/") + HostIdentity::certificateFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return HostIdentity::fingerprintOf(QSslCertificate(file.readAll(), QSsl::Pem));
}

// The wait also ends when the program exits, so a crash at start does not cost the full 30
// seconds. The second look for the window tells the two endings apart.
bool Machine::startTarvo(const QStringList &arguments)
{
    if (!m_tarvo.start(tarvoBinary(QStringLiteral("tarvo_remote")), arguments, m_display.name()))
        return false;
    return QTest::qWaitFor([&] { return tarvoWindow().has_value() || !m_tarvo.isRunning(); }, kStartMs)
        && tarvoWindow().has_value();
}

std::optional<XConnection::WindowId> Machine::tarvoWindow()
{
    return x().findWindow(kTarvoTitle);
}

bool Machine::placeTarvoWindow(QRect area)
{
    const std::optional<XConnection::WindowId> window = tarvoWindow();
    if (!window)
        return false;
    x().place(*window, area);
    // The move takes effect asynchronously, so success means the reported geometry equals the area
    // exactly; a window that settles on another size fails after the timeout.
    return QTest::qWaitFor([&] { return x().geometry(*window) == area; }, kStartMs);
}

// Reads the window's text only if its frame or picture has changed since the last reading. The
// comparison is with the picture last read, not last seen, so small changes add up until they pass
// the limit. The result refers to a member that a later call may refill.
const QList<Pictures::Word> &Machine::tarvoWords()
{
    const std::optional<XConnection::WindowId> window = tarvoWindow();
    if (!window) {
        m_readWords.clear();
        m_readPicture = QImage();
        return m_readWords;
    }
    const QRect frame = x().geometry(*window);
    const QImage picture = x().grab(frame);
    if (frame != m_readFrame || !Pictures::nearlySame(picture, m_readPicture, kCaretPixels)) {
        m_readWords = Pictures::readWords(picture);
        m_readFrame = frame;
        m_readPicture = picture;
    }
    return m_readWords;
}

QString Machine::tarvoText()
{
    return Pictures::textOf(tarvoWords());
}

bool Machine::showsText(const QString &text)
{
    return Pictures::plainWords(tarvoText()).contains(Pictures::plainWords(text));
}

bool Machine::showsOnlineDevice(const QString &name)
{
    // How far apart the middles of a device's name and its status may be on one row of the list.
    constexpr int kRowSlack = 30;
    const QList<Pictures::Word> &words = tarvoWords();
    const QRect device = Pictures::findText(words, name);
    if (device.isEmpty())
        return false;
    QList<Pictures::Word> row;
    // Only words on the device's own row count, so another device's status is not taken for this
    // one: with the name centred at y 200, words centred from 170 to 230 are kept.
    std::copy_if(words.begin(), words.end(), std::back_inserter(row), [&](const Pictures::Word &word) {
        return std::abs(word.box.center().y() - device.center().y()) <= kRowSlack;
    });
    return !Pictures::findText(row, QStringLiteral("在线")).isEmpty();
}

bool Machine::clickText(const QString &text)
{
    const QRect box = Pictures::findText(tarvoWords(), text);
    if (box.isEmpty())
        return false;
    // The box is relative to the window, so the window's corner at reading time is added: corner
    // (100, 50) and centre (40, 20) give a click at (140, 70). tarvoWords must have run first, as
    // it sets m_readFrame.
    x().click(m_readFrame.topLeft() + box.center());
    return true;
}

bool Machine::clickBeside(const QString &label, QPoint offset)
{
    const QRect box = Pictures::findText(tarvoWords(), label);
    if (box.isEmpty())
        return false;
    x().click(m_readFrame.topLeft() + box.topLeft() + offset);
    return true;
}

QString Machine::copyAccessCode(int timeoutMs)
{
    // Six letters and digits without look-alikes; the copy button sits on the code's line, below
    // the top left of its label.
    static const QRegularExpression code(QStringLiteral("^([2-9A-HJKMNP-Z]{6})$"));
    constexpr QPoint kCopyFromLabel(208, 39);
    QString copied;
    // Each round clicks the copy button and then looks at the clipboard. If no code is there yet,
    // the round fails and the next one clicks again.
    const bool found = QTest::qWaitFor(
        [&] {
            // By the whole label first: the bare word is in the password hint below it too, and
            // the reading does not always give the label's line first.
            if (!clickBeside(QStringLiteral("访问码 (一次有效)"), kCopyFromLabel)
                && !clickBeside(QStringLiteral("访问码"), kCopyFromLabel))
                return false;
            const QRegularExpressionMatch match = code.match(x().clipboardText());
            copied = match.hasMatch() ? match.captured(1) : QString();
            return !copied.isEmpty();
        },
        timeoutMs);
    return found ? copied : QString();
}

void Machine::saveScreenshot(const QString &name)
{
    QString folder = qEnvironmentVariable("TARVO_E2E_SHOTS", QDir::tempPath());
    const QString file = folder + QStringLiteral("/e2e-%1-%2.png").arg(name, m_display.name().mid(1));
    if (x().grab().save(file))
        qWarning("screen of %s kept in %s", qPrintable(m_display.name()), qPrintable(file));
}

Program &Machine::addProgram()
{
    // Held by pointer, so references handed out earlier stay valid when the list grows;
    // HostMachine keeps two of them.
    m_programs.push_back(std::make_unique<Program>());
    return *m_programs.back();
}

HostMachine::HostMachine(const QString &serverUrl)
    : Machine(kHostScreen, serverUrl)
{
}

bool HostMachine::start()
{
    return startDesktop() && startSharing();
}

bool HostMachine::startDesktop()
{
    if (!startDisplay()) {
        qWarning("host: no display");
        return false;
    }
    // ViewerMachine::pictureArea looks for this very colour to find the host's screen.
    x().setBackground(kHostBackground);

    m_xterm = &addProgram();
    QDir().mkpath(dataDir());
    // typedText reads this file back. Its folder has to exist before the shell opens it for
    // writing.
    const QString typed = dataDir() + QStringLiteral("/typed.txt");
    // The shell's terminal in its usual cooked mode: Backspace edits the line, Enter hands it on.
    if (!m_xterm->start(QStringLiteral("xterm"),
                        {QStringLiteral("-fa"), QStringLiteral("Monospace"), QStringLiteral("-fs"),
                         QStringLiteral("11"), QStringLiteral("-geometry"),
                         QStringLiteral("70x18+%1+%2").arg(kXtermArea.x()).arg(kXtermArea.y()),
                         QStringLiteral("-title"), QStringLiteral("e2e-xterm"), QStringLiteral("-e"),
                         QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("exec cat > '%1'").arg(typed)},
                        display().name())) {
        qWarning("host: no xterm");
        return false;
    }

    m_recorder = &addProgram();
    const QRect r = kRecorderArea;
    if (!m_recorder->start(tarvoBinary(QStringLiteral("e2e_recorder")),
                           {QStringLiteral("--geometry"),
                            QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                            QStringLiteral("--draggable"), QStringLiteral("--title"), QStringLiteral("e2e-recorder")},
                           display().name())) {
        qWarning("host: no recorder");
        return false;
    }
    // The recorder prints "ready" once its window is mapped; xterm is given nothing to print, so
    // its window is looked for instead.
    if (!QTest::qWaitFor([&] { return m_recorder->hasLine(QRegularExpression("^ready")) && xtermWindow(); },
                         kStartMs)) {
        qWarning("host: xterm %s, recorder %s", xtermWindow() ? "shown" : "missing",
                 m_recorder->hasLine(QRegularExpression("^ready")) ? "ready" : "not ready");
        return false;
    }
    return true;
}

bool HostMachine::startSharing()
{
    m_port = freeLoopbackPort();
    if (!startTarvo({QStringLiteral("--share"), QStringLiteral("--port"), QString::number(m_port),
                     QStringLiteral("--password-file"), writePasswordFile(password())})) {
        qWarning("host: tarvo_remote did not show its window");
        return false;
    }
    if (!placeTarvoWindow(kHostWindowArea)) {
        qWarning("host: the sharing window could not be placed");
        return false;
    }
    // A visible window does not mean the port is open yet, so the listener is waited for
    // separately.
    if (!QTest::qWaitFor([&] { return isListening(); }, kStartMs)) {
        qWarning("host: nothing listens on port %u", m_port);
        return false;
    }
    return true;
}

QString HostMachine::typedText() const
{
    QFile file(dataDir() + QStringLiteral("/typed.txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool HostMachine::isListening() const
{
    // The kernel's table of TCP sockets: a listener (state 0A) on our port, whatever address.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Port 8080 becomes ":1F90 ", the way the table writes it. The trailing space is matched
        // by the one added to the address field below.
        const QString port = QStringLiteral(":%1 ").arg(m_port, 4, 16, QLatin1Char('0')).toUpper();
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The header line has "st" in the state column and the empty last line has too few
            // fields, so neither matches.
            if (fields.size() > 3 && (fields[1] + ' ').endsWith(port.toLatin1()) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

ViewerMachine::ViewerMachine(const QString &serverUrl)
    : Machine(kViewerScreen, serverUrl)
{
}

// True means the window is up and placed, not that a picture has come; pictureArea tells that. A
// display that already has a name is reused, and the trusted host is written before the program
// starts.
bool ViewerMachine::connectTo(quint16 port, QRect windowArea, const QString &password, const QByteArray &fingerprint)
{
    if (!display().name().isEmpty() || startDisplay()) {
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        trustHost(address, fingerprint);
        if (!startTarvo(
                {QStringLiteral("--connect"), address, QStringLiteral("--password-file"), writePasswordFile(password)}))
            return false;
        return placeTarvoWindow(windowArea);
    }
    return false;
}

// Gives the host's picture in screen coordinates, or an empty area while it is not fully there. It
// is the bounding box of the host's background colour within the window.
QRectF ViewerMachine::pictureArea()
{
    const std::optional<XConnection::WindowId> window = tarvoWindow();
    if (!window)
        return {};
    const QRect frame = x().geometry(*window);
    const QRect found = Pictures::boundsOf(x().grab(frame), kHostBackground, 24);
    if (found.isEmpty())
        return {};
    const QRectF area = QRectF(found).translated(frame.topLeft());
    // A picture is fitted whole: its proportions are the host screen's.
    const double expectedHeight = area.width() * kHostScreen.height() / kHostScreen.width();
    // Turns down a partly drawn or covered picture. For a host screen of 1600 by 900, an area 800
    // wide must be 447 to 453 high.
    if (std::abs(area.height() - expectedHeight) > 3)
        return {};
    return area;
}

// One scale serves both axes because pictureArea has checked the proportions. With an area at
// (100, 50) half as wide as the host's screen, host point (300, 80) lands on (250, 90).
QPoint ViewerMachine::toScreen(QPointF hostPoint, QRectF area) const
{
    const double scale = area.width() / kHostScreen.width();
    return QPoint(int(std::lround(area.x() + hostPoint.x() * scale)),
                  int(std::lround(area.y() + hostPoint.y() * scale)));
}

QImage ViewerMachine::picture(QRectF area)
{
    // Fractional edges are widened to whole pixels, so the grab may include a thin strip around
    // the picture.
    return x().grab(area.toAlignedRect());
}
