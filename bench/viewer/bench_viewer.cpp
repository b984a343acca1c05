// The viewer's cost per frame for a 1920×1080 full-motion stream shown in a 1280-wide window.
//
// Part 1 takes the steps one at a time on this thread: decoding by the native core into the
// reused frame, conversion into a picture of the painted size, and painting the picture into a
// window-sized surface (as the backing store is painted). Part 2 runs the real page against a
// host on loopback that sends the stream at 30 frames/s and measures the whole process: CPU
// time over wall time is the share of one core the viewer needs.
//
//   bench_viewer [--frames N] [--seconds S] [--maximised]
//
// Run it with the native core on the library path and a display (or QT_QPA_PLATFORM=offscreen).
#include "EncodedStream.h"
#include "PeerMessage.h"
#include "PictureConverter.h"
#include "RemoteDesktopPage.h"
#include "RemotePictureView.h"
#include "SecureStandIn.h"
#include "TarvoCore.h"
#include "ViewerSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

constexpr QSize kWindow(1280, 728);
constexpr QSize kBody(1280, 664); // the window below the 64-pixel title bar

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Cost
{
    double wallMs = 0;
    double cpuMs = 0;
    int count = 0;

    template<typename Step>
    void measure(Step &&step)
    {
        QElapsedTimer wall;
        const double cpu = processCpuMs();
        wall.start();
        step();
        wallMs += wall.nsecsElapsed() / 1e6;
        cpuMs += processCpuMs() - cpu;
        ++count;
    }

    void print(const char *name) const
    {
        const double cpu = cpuMs / count;
        std::printf("  %-10s %7.2f ms/frame wall  %7.2f ms/frame CPU  %5.1f %% of a core at 30 fps\n", name,
                    wallMs / count, cpu, cpu * 30 / 10);
    }
};

void stepByStep(const QList<QByteArray> &frames, int rounds)
{
    TarvoCore core;
    core.init();
    DecodedFrame frame;
    PictureConverter converter;
    RemotePictureView view;
    view.resize(kBody);
    QImage surface(kBody, QImage::Format_ARGB32_Premultiplied);
    Cost decode, convert, paint;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const QByteArray &bytes : frames) {
            bool ok = false;
            decode.measure([&] { ok = core.decodeFrameInto(bytes, frame); });
            if (!ok) {
                ++refused;
                continue;
            }
            QImage picture;
            convert.measure([&] { picture = converter.convert(frame, kBody); });
            view.setPicture(picture, QSize(frame.width, frame.height));
            paint.measure([&] {
                QPainter painter(&surface);
                view.render(&painter, QPoint(), view.fit().pixelTarget(), QWidget::DrawChildren);
            });
        }
    }
    core.shutdown();
    std::printf("step by step, %d frames (%d refused), picture %dx%d painted at %dx%d:\n", decode.count, refused,
                frame.width, frame.height, view.fit().pixelTarget().width(), view.fit().pixelTarget().height());
    decode.print("decode");
    convert.print("convert");
    paint.print("paint");
    const double total = (decode.cpuMs + convert.cpuMs + paint.cpuMs) / decode.count;
    std::printf("  %-10s %7.2f ms/frame CPU  %5.1f %% of a core at 30 fps\n", "total", total, total * 30 / 10);
}

// `maximised`: the page covers the screen, as a maximised window does (there is no window manager
// on the bench's display to maximise it); otherwise it is kWindow.
void wholePage(const QList<QByteArray> &frames, int seconds, bool maximised)
{
    QList<QByteArray> blocks;
    for (const QByteArray &frame : frames)
        blocks << PeerMessage::block(frame);
    SecureStandIn server;
    server.listen(QHostAddress::LocalHost, 0);
    QPointer<QSslSocket> viewer;
    QObject::connect(&server, &SecureStandIn::viewerSecured, [&](QSslSocket *socket) { viewer = socket; });

    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), server.serverPort(), QString(), server.code()}, nullptr,
                           server.viewerDataDir());
    if (maximised)
        page.setGeometry(QGuiApplication::primaryScreen()->geometry());
    else
        page.resize(kWindow);
    page.show();
    int decoded = 0;
    int shown = 0;
    QObject::connect(page.session(), &ViewerSession::frameDecoded, [&] { ++decoded; });
    QObject::connect(page.session(), &ViewerSession::pictureChanged, [&] { ++shown; });

    qsizetype next = 0;
    int sent = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(33);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!viewer)
            return;
        viewer->write(blocks.at(next));
        next = (next + 1) % blocks.size();
        ++sent;
    });
    tick.start();

    // A second to settle (connection, first keyframe), then the measured run.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    const int decodedBefore = decoded;
    const int shownBefore = shown;
    const int sentBefore = sent;
    const double cpuBefore = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wallS = wall.nsecsElapsed() / 1e9;
    const double cpuMs = processCpuMs() - cpuBefore;
    const int frameCount = decoded - decodedBefore;
    std::printf("whole page %dx%d for %.1f s (%s): %d frames sent, %d decoded (%.1f/s), %d pictures shown, "
                "status \"%s\", FPS shown %d\n",
                page.width(), page.height(), wallS, qPrintable(QGuiApplication::platformName()), sent - sentBefore, frameCount, frameCount / wallS,
                shown - shownBefore, qPrintable(RemoteDesktopPage::statusText(*page.session())), page.session()->fps());
    std::printf("  process CPU %.0f ms = %.1f %% of one core, %.2f ms per decoded frame\n", cpuMs, cpuMs / (wallS * 10),
                frameCount ? cpuMs / frameCount : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption framesOption("frames", "Frames of motion encoded.", "N", "60");
    const QCommandLineOption secondsOption("seconds", "Length of the whole-page run.", "S", "10");
    const QCommandLineOption maximisedOption("maximised", "The whole page covers the screen instead of 1280x728.");
    parser.addOptions({framesOption, secondsOption, maximisedOption});
    parser.process(app);

    const QList<QByteArray> frames = EncodedStream::encode(EncodedStream::Workload::Motion,
                                                           parser.value(framesOption).toInt());
    qint64 bytes = 0;
    for (const QByteArray &frame : frames)
        bytes += frame.size();
    std::printf("1920x1080 full motion: %lld frames, %.0f KiB per frame on average\n", qlonglong(frames.size()),
                frames.isEmpty() ? 0.0 : bytes / 1024.0 / frames.size());
    stepByStep(frames, 2);
    wholePage(frames, parser.value(secondsOption).toInt(), parser.isSet(maximisedOption));
    return 0;
}
