// A stand-in sharing host for looking at and measuring the viewer: it listens on loopback and
// streams a synthetic 1920×1080 screen (a desktop with a scrolling terminal, or full-screen
// motion) to every viewer at 30 frames/s, framed as a real host frames them. The frames are
// encoded once at start-up and then repeated, so this program costs little while it runs.
//
//   viewer_stream_host [--port N] [--workload desktop|motion] [--frames N]
//
// Prints "listening on 127.0.0.1:PORT" once it accepts viewers, then the access code and the
// fingerprint a viewer needs: every connection passes the host's handshake first.
#include "EncodedStream.h"
#include "PeerMessage.h"
#include "SecureStandIn.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption portOption("port", "Port to listen on (0: any free one).", "N", "0");
    const QCommandLineOption workloadOption("workload", "desktop or motion.", "NAME", "desktop");
    const QCommandLineOption framesOption("frames", "Frames encoded and repeated.", "N", "90");
    parser.addOptions({portOption, workloadOption, framesOption});
    parser.process(app);

    const auto workload = parser.value(workloadOption) == "motion" ? EncodedStream::Workload::Motion
                                                                   : EncodedStream::Workload::Desktop;
    QList<QByteArray> blocks;
    for (const QByteArray &frame : EncodedStream::encode(workload, parser.value(framesOption).toInt()))
        blocks << PeerMessage::block(frame);
    if (blocks.isEmpty())
        return 1;

    SecureStandIn server;
    if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", server.serverPort());
    std::printf("access code %s, fingerprint %s\n", qPrintable(server.code()),
                qPrintable(HostIdentity::displayForm(server.fingerprint())));
    std::fflush(stdout);

    // Each viewer starts at the keyframe and then follows the stream round and round; the first
    // block is the only keyframe, so the loop restarts the picture cleanly.
    struct Viewer
    {
        QPointer<QSslSocket> socket;
        qsizetype next = 0;
    };
    QList<Viewer> viewers;
    QObject::connect(&server, &SecureStandIn::viewerSecured, [&](QSslSocket *socket) {
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        viewers << Viewer{socket, 0};
    });
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(33);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        viewers.removeIf([](const Viewer &v) { return v.socket.isNull(); });
        for (Viewer &viewer : viewers) {
            // A viewer that has not taken the last frames yet is not buried under more.
            if (viewer.socket->bytesToWrite() + viewer.socket->encryptedBytesToWrite() > 8 * 1024 * 1024)
                continue;
            viewer.socket->write(blocks.at(viewer.next));
            viewer.next = (viewer.next + 1) % blocks.size();
        }
    });
    tick.start();
    return app.exec();
}
