// End-to-end benchmark: a sharing tarvo_remote on a private 1920×1080 display runs fixed
// workloads while a measuring viewer receives and decodes its stream on loopback.
//   bench_e2e [--seconds N] [--trials N] [--only NAME] [--relay] [--file-mb N]
// One line per workload: frames/s received, KB/s on the wire, KB per frame, host and viewer
// processor use (% of one core), PSNR of the decoded picture against the host's screen; then
// the key-to-picture latency of a key typed into a focused xterm.
// With --relay the host is a signed-in user's computer sharing through a real tarvo_server,
// and the video and the key rows run twice: straight to the host and through the server's
// relay. The host program registers on the rendezvous and relay ports it knows by default, so
// this needs a network of its own: tests/with-netns.sh bench_e2e --relay.
#include "AccountDevices.h"
#include "FileTransfer.h"
#include "ApiClient.h"
#include "Machines.h"
#include "MeasuringViewer.h"
#include "Pictures.h"
#include "ServicePorts.h"
#include "TestServer.h"
#include "VideoFrames.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr QSize kScreen(1920, 1080);
constexpr QRgb kDesktop = 0xFF3A6EA5;
// The sharing window stays on the screen, small, at the bottom right, as a user leaves it.
constexpr QRect kHostWindow(1420, 560, 480, 500);
// The role screen's buttons and the access code's copy button lie below what that shows: the
// window is taller while they are used, and back to its size before anything is measured.
constexpr QRect kReadingWindow(1420, 340, 480, 720);
// Signing in, reading the screen and registering take seconds each on a loaded machine.
constexpr int kSetupMs = 90000;
const QString kScrollScript = QStringLiteral(
    "i=0; while :; do echo \"line $i: the quick brown fox jumps over the lazy dog 0123456789 "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ\"; i=$((i+1)); sleep 0.033; done");

// Waits for `condition`; a timeout is told on standard error, and the figures that follow
// show what it cost.
// Runs the event loop until `condition` holds. Not QTest::qWaitFor: it sleeps 10 ms between
// rounds of events, so a frame that arrives meanwhile would be read, and its moment taken, up to
// 10 ms late; the loop here wakes the moment the socket has data, as a viewer's own loop does.
void waitFor(const std::function<bool()> &condition, int ms, const char *what)
{
    if (condition())
        return;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    if (!condition())
        std::fprintf(stderr, "bench_e2e: gave up waiting for %s\n", what);
}

struct Result
{
    QString name;
    double seconds = 0;
    MeasuringViewer::Totals totals;
    double hostCpu = 0;
    double psnr = 0;
};

// Processor time of a process so far, in seconds.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QImage pictureOf(const DecodedFrame &frame)
{
    return QImage(reinterpret_cast<const uchar *>(frame.pixels.constData()), frame.width, frame.height, frame.width * 4,
                  QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGB32);
}

class Bench
{
public:
    Bench(int seconds, int trials)
        : m_seconds(seconds)
        , m_trials(trials)
        , m_host(kScreen, QString())
    {
    }

    // The host shares with --share and a password of the run; the viewer connects straight.
    bool start();
    // The host is signed in to a tarvo_server of the bench's own and shares as its user does;
    // the viewer connects straight, with the access code, until useRelay().
    bool startSignedIn();
    // Closes the straight connection and connects again through the server's relay.
    bool useRelay();
    Result idleTerminal();
    Result scrollingTerminal();
    Result fullScreenVideo(const QString &name);
    // The video while the viewer sends the host a file of `megabytes` MiB, for as long as that
    // takes; `fileState` and `fileSeconds` say how the file fared.
    Result videoDuringTransfer(int megabytes, FileTransfer::State *fileState, double *fileSeconds);
    Result draggedWindow();
    QList<double> keyLatencies();

private:
    bool startDisplay();
    // True once the viewer's first picture came; the host's pointer rests in a corner.
    bool streamComes();
    // A one-time access code the host shows that was not used yet.
    QString freshAccessCode();
    Program &program() { return *m_programs.emplace_back(std::make_unique<Program>()); }
    Program &xterm(const QString &title, const QString &geometry, const QString &command);
    void settle(int ms) { QTest::qWait(ms); }
    // Counts the stream for the set time; `psnr` is measured afterwards with `toFreeze` stopped.
    Result measure(const QString &name, Program *toFreeze);
    double frozenPsnr(Program *toFreeze);
    void endWorkload();

    int m_seconds;
    int m_trials;
    Machine m_host;
    // One viewer a path, each connected once: the straight one is closed before the other
    // connects, so the host streams to one viewer at a time.
    MeasuringViewer m_direct;
    MeasuringViewer m_relayed;
    MeasuringViewer *m_viewer = &m_direct;
    std::unique_ptr<TestServer> m_server;
    QString m_token;
    QString m_deviceId;
    QString m_usedCode;
    std::vector<std::unique_ptr<Program>> m_programs;
};

bool Bench::startDisplay()
{
    if (!m_host.startDisplay())
        return false;
    m_host.x().setBackground(kDesktop);
    qputenv("DISPLAY", m_host.display().name().toLocal8Bit());
    return true;
}

bool Bench::streamComes()
{
    // The pointer rests in a corner: the picture of a still pointer costs nothing.
    m_host.x().movePointer(QPoint(kScreen.width() - 1, kScreen.height() - 1));
    return QTest::qWaitFor([&] { return m_viewer->totals().frames > 0; }, 20000);
}

bool Bench::start()
{
    if (!startDisplay())
        return false;
    const quint16 port = freeLoopbackPort();
    const QString password = QStringLiteral("bench-unattended-1");
    if (!m_host.startTarvo({QStringLiteral("--share"), QStringLiteral("--port"), QString::number(port),
                            QStringLiteral("--password-file"), m_host.writePasswordFile(password)}))
        return false;
    m_host.placeTarvoWindow(kHostWindow);
    settle(3000);
    if (!m_direct.connectTo(QStringLiteral("127.0.0.1"), port, {}, password, m_host.hostFingerprint()))
        return false;
    return streamComes();
}

bool Bench::startSignedIn()
{
    m_server = std::make_unique<TestServer>();
    // On the ports the host program knows by default: the network is the bench's own.
    if (!m_server->start({QStringLiteral("--rendezvous-port"), QString::number(tarvo::ports::rendezvous),
                          QStringLiteral("--relay-port"), QString::number(tarvo::ports::relay)})) {
        std::fprintf(stderr, "bench_e2e: the server did not start:\n%s\n", qPrintable(m_server->log()));
        return false;
    }
    m_token = ApiClient(m_server->baseUrl()).registerUser(QStringLiteral("bench_user"));
    if (m_token.isEmpty())
        return false;
    const QJsonObject session{{"token", m_token}, {"user", QJsonValue()}, {"server_url", m_server->baseUrl()}};
    m_host.writeSession(QJsonDocument(session).toJson(QJsonDocument::Compact));
    if (!startDisplay() || !m_host.startTarvo({}))
        return false;
    m_host.placeTarvoWindow(kReadingWindow);
    // Chooses to be controlled, as the user does on the role screen; it then shares, binds and
    // registers with the rendezvous service by itself.
    if (!QTest::qWaitFor([&] { return m_host.clickText(QStringLiteral("被控端")); }, kSetupMs)) {
        std::fprintf(stderr, "bench_e2e: the role screen never showed\n");
        m_host.saveScreenshot(QStringLiteral("bench-role"));
        return false;
    }
    m_deviceId =
        waitForOnlineHost(m_server->baseUrl(), m_token, kSetupMs).value(QStringLiteral("device_id")).toString();
    if (m_deviceId.isEmpty()) {
        std::fprintf(stderr, "bench_e2e: the host never came online\n");
        return false;
    }
    const QString code = freshAccessCode();
    if (code.isEmpty()
        || !m_direct.connectTo(QStringLiteral("127.0.0.1"), tarvo::ports::sharing, {}, code,
                               m_host.hostFingerprint()))
        return false;
    return streamComes();
}

QString Bench::freshAccessCode()
{
    // The screen shows the next code a moment after the last one was used.
    m_host.placeTarvoWindow(kReadingWindow);
    QString code;
    const bool fresh = QTest::qWaitFor(
        [&] {
            code = m_host.copyAccessCode(kSetupMs);
            return !code.isEmpty() && code != m_usedCode;
        },
        kSetupMs);
    if (!fresh) {
        std::fprintf(stderr, "bench_e2e: no fresh access code on the host's screen\n");
        m_host.saveScreenshot(QStringLiteral("bench-code"));
        return {};
    }
    m_host.placeTarvoWindow(kHostWindow);
    // The program took the focus when its button was clicked; the typed keys are the xterm's.
    m_host.x().focusUnderPointer();
    m_usedCode = code;
    return code;
}

bool Bench::useRelay()
{
    m_direct.close();
    const QString code = freshAccessCode();
    if (code.isEmpty())
        return false;
    // The key is asked for last: it is valid for 30 s, and the host brings it at once.
    const ApiReply grant =
        ApiClient(m_server->baseUrl()).post(QStringLiteral("/api/v1/devices/%1/relay").arg(m_deviceId), {}, m_token);
    if (!grant.ok()) {
        std::fprintf(stderr, "bench_e2e: relay refused: %s\n", qPrintable(grant.message()));
        return false;
    }
    const QJsonObject ticket = grant.data();
    if (!m_relayed.connectTo(ticket.value(QStringLiteral("relay_host")).toString(),
                             quint16(ticket.value(QStringLiteral("relay_port")).toInt()),
                             ticket.value(QStringLiteral("key")).toString().toLatin1(), code,
                             m_host.hostFingerprint()))
        return false;
    m_viewer = &m_relayed;
    return streamComes();
}

Program &Bench::xterm(const QString &title, const QString &geometry, const QString &command)
{
    Program &p = program();
    QStringList arguments{QStringLiteral("-fa"),       QStringLiteral("Monospace"),
                          QStringLiteral("-fs"),       QStringLiteral("10"),
                          QStringLiteral("-geometry"), geometry,
                          QStringLiteral("-title"),    title};
    if (!command.isEmpty())
        arguments << QStringLiteral("-e") << QStringLiteral("sh") << QStringLiteral("-c") << command;
    p.start(QStringLiteral("xterm"), arguments, m_host.display().name());
    waitFor([&] { return m_host.x().findWindow(title).has_value(); }, 20000, "the terminal");
    return p;
}

void Bench::endWorkload()
{
    m_programs.clear();
    settle(1500);
}

Result Bench::measure(const QString &name, Program *toFreeze)
{
    settle(2000);
    Result r;
    r.name = name;
    const double hostStart = processCpuSeconds(m_host.tarvo().pid());
    m_viewer->resetTotals();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(m_seconds * 1000);
    r.totals = m_viewer->totals();
    r.seconds = clock.elapsed() / 1000.0;
    r.hostCpu = (processCpuSeconds(m_host.tarvo().pid()) - hostStart) / r.seconds;
    if (toFreeze)
        r.psnr = frozenPsnr(toFreeze);
    return r;
}

double Bench::frozenPsnr(Program *toFreeze)
{
    ::kill(pid_t(toFreeze->pid()), SIGSTOP);
    // The stream has caught up once nothing has come for a second.
    waitFor([&] { return m_viewer->msSinceLastFrame() > 1000; }, 10000, "the stream to settle");
    const QImage shown = pictureOf(m_viewer->picture());
    const QImage screen = m_host.x().grab().scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ::kill(pid_t(toFreeze->pid()), SIGCONT);
    return Pictures::psnr(shown, screen);
}

Result Bench::idleTerminal()
{
    Program &term = xterm(QStringLiteral("bench-idle"), QStringLiteral("120x40+60+60"), QString());
    Result r = measure(QStringLiteral("idle terminal"), &term);
    endWorkload();
    return r;
}

Result Bench::scrollingTerminal()
{
    Program &term = xterm(QStringLiteral("bench-scroll"), QStringLiteral("120x40+60+60"), kScrollScript);
    Result r = measure(QStringLiteral("scrolling terminal"), &term);
    endWorkload();
    return r;
}

Result Bench::draggedWindow()
{
    xterm(QStringLiteral("bench-drag"), QStringLiteral("80x24+0+200"), QString());
    Program &mover = program();
    mover.start(tarvoBinary(QStringLiteral("bench_workload")), {QStringLiteral("drag"), QStringLiteral("bench-drag")},
                m_host.display().name());
    waitFor([&] { return mover.hasLine(QRegularExpression("^ready")); }, 20000, "the window mover");
    Result r = measure(QStringLiteral("dragged window"), &mover);
    endWorkload();
    return r;
}

Result Bench::fullScreenVideo(const QString &name)
{
    Program &player = program();
    player.start(tarvoBinary(QStringLiteral("bench_workload")), {QStringLiteral("video")}, m_host.display().name());
    waitFor([&] { return player.hasLine(QRegularExpression("^ready")); }, 60000, "the video player");
    // Every 15th decoded picture is kept and compared, after the run, with the frame it shows;
    // only once the video is coming through, since the first pictures after the player's start
    // show its window still black (or the screen before it), which no frame number describes.
    settle(2000);
    std::vector<DecodedFrame> samples;
    qint64 seen = 0;
    m_viewer->onFrame([&](const DecodedFrame &frame) {
        if (seen++ % 15 == 0 && samples.size() < 40)
            samples.push_back(frame);
    });
    Result r = measure(name, nullptr);
    m_viewer->onFrame(nullptr);
    endWorkload();

    VideoFrames frames(kScreen.width(), kScreen.height());
    QImage reference(kScreen, QImage::Format_RGB32);
    double sum = 0;
    int counted = 0;
    for (const DecodedFrame &frame : samples) {
        if (frame.width != kScreen.width() || frame.height != kScreen.height())
            continue;
        const uint32_t index = VideoFrames::readIndex(reinterpret_cast<const uint8_t *>(frame.pixels.constData()),
                                                      frame.width * 4, true);
        frames.render(index, reinterpret_cast<uint32_t *>(reference.bits()));
        // The sharing window's corner and the pointer are not part of the video.
        const QRect video(0, 0, 1400, 1040);
        sum += Pictures::psnr(pictureOf(frame).copy(video), reference.copy(video));
        ++counted;
    }
    r.psnr = counted ? sum / counted : 0;
    return r;
}

Result Bench::videoDuringTransfer(int megabytes, FileTransfer::State *fileState, double *fileSeconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < megabytes; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block);
    }
    file.close();

    Program &player = program();
    player.start(tarvoBinary(QStringLiteral("bench_workload")), {QStringLiteral("video")}, m_host.display().name());
    waitFor([&] { return player.hasLine(QRegularExpression("^ready")); }, 60000, "the video player");
    settle(4000);
    FileTransfer::State state = FileTransfer::State::Waiting;
    QElapsedTimer fileClock;
    QMetaObject::Connection watch = QObject::connect(
        m_viewer->files(), &FileTransfer::transferChanged, [&](const FileTransfer::Transfer &transfer) {
            if (transfer.state == FileTransfer::State::Running && !fileClock.isValid())
                fileClock.start();
            state = transfer.state;
        });
    Result r;
    r.name = QStringLiteral("video during transfer");
    const double hostStart = processCpuSeconds(m_host.tarvo().pid());
    m_viewer->resetTotals();
    QElapsedTimer clock;
    clock.start();
    m_viewer->files()->send(path);
    waitFor([&] { return state >= FileTransfer::State::Saved; }, 1800000, "the file to arrive");
    *fileSeconds = fileClock.isValid() ? fileClock.elapsed() / 1000.0 : 0;
    r.totals = m_viewer->totals();
    r.seconds = clock.elapsed() / 1000.0;
    r.hostCpu = (processCpuSeconds(m_host.tarvo().pid()) - hostStart) / r.seconds;
    QObject::disconnect(watch);
    *fileState = state;
    endWorkload();
    return r;
}

QList<double> Bench::keyLatencies()
{
    xterm(QStringLiteral("bench-keys"), QStringLiteral("120x40+60+60"), QStringLiteral("exec cat > /dev/null"));
    const QRect area = m_host.x().geometry(*m_host.x().findWindow(QStringLiteral("bench-keys")));
    // Keys go to the window under the host's pointer.
    m_host.x().movePointer(area.center());
    settle(2000);
    QList<double> latencies;
    for (int trial = 0; trial < m_trials; ++trial) {
        const QImage before = pictureOf(m_viewer->picture()).copy(area);
        QElapsedTimer clock;
        bool changed = false;
        double latency = 0;
        m_viewer->onFrame([&](const DecodedFrame &frame) {
            // The moment of decoding, not after the comparison that follows.
            const double decodedAt = clock.nsecsElapsed() / 1e6;
            if (!changed && pictureOf(frame).copy(area) != before) {
                changed = true;
                latency = decodedAt;
            }
        });
        clock.start();
        m_viewer->sendKey(trial % 10 == 9 ? QStringLiteral("enter") : QString(QChar(u'a' + trial % 26)));
        waitFor([&] { return changed; }, 5000, "a typed key to show");
        m_viewer->onFrame(nullptr);
        if (changed)
            latencies.append(latency);
        settle(300);
    }
    m_host.x().movePointer(QPoint(kScreen.width() - 1, kScreen.height() - 1));
    endWorkload();
    return latencies;
}

// `width`: of the name column; the default run keeps the layout of earlier records.
void print(const Result &r, int width)
{
    const double fps = r.totals.frames / r.seconds;
    const double kbps = r.totals.bytes / 1024.0 / r.seconds;
    const double kbPerFrame = r.totals.frames ? r.totals.bytes / 1024.0 / r.totals.frames : 0;
    std::printf("%-*s %7.1f fps %9.1f KB/s %8.2f KB/frame  host %5.1f %%  viewer %5.1f %%  PSNR %s\n", width,
                qPrintable(r.name), fps, kbps, kbPerFrame, r.hostCpu * 100, r.totals.cpuNs / 1e7 / r.seconds,
                r.psnr >= 99   ? "identical"
                : r.psnr <= 0 ? "not taken"
                              : qPrintable(QString::number(r.psnr, 'f', 1) + " dB"));
    if (r.totals.failedDecodes)
        std::printf("%-*s %lld frames could not be decoded\n", width, "",
                    static_cast<long long>(r.totals.failedDecodes));
    std::fflush(stdout);
}

void printLatencies(const QString &name, QList<double> latencies, int trials, int width)
{
    std::sort(latencies.begin(), latencies.end());
    if (latencies.isEmpty()) {
        std::printf("%s: no key showed\n", qPrintable(name));
    } else {
        std::printf("%-*s median %.1f ms  min %.1f ms  max %.1f ms  (%lld of %d trials)\n", width, qPrintable(name),
                    latencies[latencies.size() / 2], latencies.first(), latencies.last(),
                    static_cast<long long>(latencies.size()), trials);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The bench draws nothing itself; its displays are the ones it starts.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("End-to-end benchmark of sharing and viewing."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds per workload."), QStringLiteral("N"),
                      QStringLiteral("10")});
    parser.addOption({QStringLiteral("trials"), QStringLiteral("Key-to-picture trials."), QStringLiteral("N"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("only"), QStringLiteral("Run only workloads whose name contains TEXT."),
                      QStringLiteral("TEXT")});
    parser.addOption({QStringLiteral("relay"),
                      QStringLiteral("Share as a signed-in user through a tarvo_server of the bench's own and run "
                                     "the video and key rows straight and through its relay (needs a network "
                                     "namespace of its own: tests/with-netns.sh).")});
    parser.addOption({QStringLiteral("file-mb"),
                      QStringLiteral("Send the host a file of N MiB during the video and report its throughput "
                                     "and the video row meanwhile (0: not)."),
                      QStringLiteral("N"), QStringLiteral("0")});
    parser.process(app);
    if (qEnvironmentVariableIsEmpty("TARVO_BIN_DIR"))
        qputenv("TARVO_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit());

    const bool relay = parser.isSet(QStringLiteral("relay"));
    const int trials = parser.value(QStringLiteral("trials")).toInt();
    Bench bench(parser.value(QStringLiteral("seconds")).toInt(), trials);
    if (!(relay ? bench.startSignedIn() : bench.start())) {
        std::fprintf(stderr, "bench_e2e: the host or the viewer did not start\n");
        return 1;
    }
    const QString only = parser.value(QStringLiteral("only"));
    auto wanted = [&](const char *name) { return only.isEmpty() || QString::fromLatin1(name).contains(only); };
    // With both paths, the rows that run on each say which they took.
    const int width = relay ? 26 : 20;
    const QString direct = relay ? QStringLiteral(" (direct)") : QString();
    if (wanted("idle terminal"))
        print(bench.idleTerminal(), width);
    if (wanted("scrolling terminal"))
        print(bench.scrollingTerminal(), width);
    if (wanted("full-screen video"))
        print(bench.fullScreenVideo(QStringLiteral("full-screen video") + direct), width);
    if (wanted("dragged window"))
        print(bench.draggedWindow(), width);
    if (const int megabytes = parser.value(QStringLiteral("file-mb")).toInt(); megabytes > 0) {
        FileTransfer::State state = FileTransfer::State::Waiting;
        double seconds = 0;
        const Result during = bench.videoDuringTransfer(megabytes, &state, &seconds);
        print(during, width);
        std::printf("%-*s %d MiB in %.1f s  %.1f MiB/s  (%s)\n", width, "file transfer", megabytes, seconds,
                    seconds > 0 ? megabytes / seconds : 0.0,
                    state == FileTransfer::State::Saved ? "saved and checked by the host" : "did not complete");
        std::fflush(stdout);
    }
    if (wanted("key latency"))
        printLatencies(QStringLiteral("key to picture") + direct, bench.keyLatencies(), trials, width);
    if (relay && (wanted("full-screen video") || wanted("key latency"))) {
        if (!bench.useRelay()) {
            std::fprintf(stderr, "bench_e2e: the viewer did not connect through the relay\n");
            return 1;
        }
        if (wanted("full-screen video"))
            print(bench.fullScreenVideo(QStringLiteral("full-screen video (relay)")), width);
        if (wanted("key latency"))
            printLatencies(QStringLiteral("key to picture (relay)"), bench.keyLatencies(), trials, width);
    }
    return 0;
}
