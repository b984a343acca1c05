// What previews cost a signed-in sharing host, in this process: a HostSession (sharing server,
// capture thread, presence) bound to an account of a real tarvo_server on loopback, on the
// display given (tests/with-xvfb.sh gives a private 1920x1080 one).
//
//   idle     static screen, nobody of the account looking: uploads the server took, and this
//            process's share of one core (nothing else runs in it meanwhile)
//   watched  the account looks (the watching signal every 5 s, as the home screen sends it) and
//            a quarter of the screen is repainted 10 times a second: uploads per second and
//            bytes per upload, as the server logged them
//
//   tests/with-xvfb.sh build/bin/bench_preview [--seconds S]
#include "ApiClient.h"
#include "AuthService.h"
#include "HostPresence.h"
#include "HostSession.h"
#include "SharingServer.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

#include "XTestScreen.h" // last: Xlib's macros would break Qt's headers

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Byte counts of the previews the server kept, from its log.
QList<qint64> keptSizes(TestServer &server)
{
    server.waitForLog([](const QString &) { return false; }, 300);
    static const QRegularExpression kept(QStringLiteral("preview of (\\d+) bytes kept"));
    QList<qint64> sizes;
    for (auto match = kept.globalMatch(server.log()); match.hasNext();)
        sizes << match.next().captured(1).toLongLong();
    return sizes;
}

int uploadsLogged(TestServer &server)
{
    server.waitForLog([](const QString &) { return false; }, 300);
    return int(server.log().count(QStringLiteral("POST /api/v1/frame/upload -> ")));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 30;
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--seconds")); at > 0 && at + 1 < args.size())
        seconds = args.at(at + 1).toInt();
    if (qEnvironmentVariableIsEmpty("TARVO_BIN_DIR"))
        qputenv("TARVO_BIN_DIR", TARVO_BIN_DIR);
    QTemporaryDir home;
    qputenv("APPDATA", home.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // the session token goes to the key file

    XTestScreen screen;
    if (!screen.isOpen()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    screen.fill(0, 0, screen.width(), screen.height(), 0x305070);
    screen.sync();

    TestServer server;
    if (!server.start({QStringLiteral("--verbose")})) {
        std::fprintf(stderr, "tarvo_server did not start: %s\n", qPrintable(server.log()));
        return 1;
    }
    // Signed in as the program is after a restart: the account's token in the session file.
    ApiClient api(server.baseUrl());
    const QString token = api.registerUser(QStringLiteral("bench"));
    const QString deviceId = api.bind(token, QStringLiteral("bench-host"));
    QDir().mkpath(home.path() + QStringLiteral("/tarvo"));
    QFile session(home.path() + QStringLiteral("/tarvo/session.json"));
    if (token.isEmpty() || !session.open(QIODevice::WriteOnly))
        return 1;
    session.write(QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                            {QStringLiteral("user"), QJsonValue()},
                                            {QStringLiteral("server_url"), server.baseUrl()}})
                      .toJson(QJsonDocument::Compact));
    session.close();
    AuthService auth;
    QCoro::waitFor(auth.restoreSession());
    if (!auth.isLoggedIn() || deviceId.isEmpty()) {
        std::fprintf(stderr, "no session or no device\n");
        return 1;
    }

    // A port of its own: the heartbeat tells the backend where the host listens, and port 0 is no
    // address.
    HostSession host(deviceId, TestServer::freeTcpPort(), &auth, nullptr);
    host.start();
    QElapsedTimer clock;
    clock.start();
    while (!host.server()->isSharing() && clock.elapsed() < 10000)
        runFor(50);
    runFor(6000); // past the first heartbeats at the faster pace while previews are offered

    const int uploadsBefore = uploadsLogged(server);
    const double cpuBefore = cpuSeconds();
    clock.restart();
    runFor(seconds * 1000);
    const double idleCpu = (cpuSeconds() - cpuBefore) / (double(clock.elapsed()) / 1000.0) * 100.0;
    const int idleUploads = uploadsLogged(server) - uploadsBefore;
    std::printf("idle, nobody looking     %3d uploads in %d s   host %.2f %% of a core\n", idleUploads, seconds,
                idleCpu);
    std::fflush(stdout);

    // The account looks, and the screen keeps changing.
    QTimer watching;
    QObject::connect(&watching, &QTimer::timeout, &auth, [&auth] { auth.sendWatching(); });
    watching.start(5000);
    auth.sendWatching();
    uint32_t seed = 1;
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] {
        screen.drawPhoto(0, 0, screen.width() / 2, screen.height() / 2, ++seed);
        screen.sync();
    });
    painter.start(100);
    clock.restart();
    while (!host.presence()->isWatched() && clock.elapsed() < 20000)
        runFor(100);
    if (!host.presence()->isWatched()) {
        std::fprintf(stderr, "the host never heard that the account looks\n");
        return 1;
    }
    runFor(2000);
    const qsizetype keptBefore = keptSizes(server).size();
    clock.restart();
    runFor(seconds * 1000);
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const QList<qint64> sizes = keptSizes(server).mid(keptBefore);
    qint64 bytes = 0;
    for (qint64 size : sizes)
        bytes += size;
    std::printf("watched, screen changing %5.2f uploads/s       %.1f KB per upload (%lld uploads)\n",
                double(sizes.size()) / elapsed, sizes.isEmpty() ? 0.0 : double(bytes) / sizes.size() / 1024.0,
                qint64(sizes.size()));
    painter.stop();
    watching.stop();
    server.stop();
    return 0;
}
