#include "api/ApiService.h"
#include "api/Credentials.h"
#include "api/HttpAdapter.h"
#include "ServerOptions.h"
#include "store/StoreFactory.h"
#include "ServerLogging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int tokenSweepMilliseconds = 3600 * 1000;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo_server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION));
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-ddThh:mm:ss} %{if-debug}debug%{endif}%{if-info}info%{endif}"
        "%{if-warning}warning%{endif}%{if-critical}error%{endif}%{if-fatal}fatal%{endif}"
        " %{category}: %{message}"));

    int exitCode = 0;
    const auto options = ServerOptions::parse(QCoreApplication::arguments(), &exitCode);
    if (!options)
        return exitCode;
    QLoggingCategory::setFilterRules(options->verbose ? QStringLiteral("qt.*.debug=false")
                                                      : QStringLiteral("*.debug=false"));

    if (!credentials::initialise()) {
        qCCritical(lcServer, "libsodium could not be initialised");
        return 1;
    }
    QString error;
    std::unique_ptr<Store> store = openStore(options->database, &error);
    if (!store) {
        qCCritical(lcServer, "cannot open the %s: %s", qPrintable(options->database.describe()),
                   qPrintable(error));
        return 1;
    }
    qCInfo(lcServer, "using the %s", qPrintable(options->database.describe()));

    ApiService api(*store, options->config);
    HttpAdapter http(&api);
    const quint16 port = http.listen(options->address, options->port, &error);
    if (port == 0) {
        qCCritical(lcServer, "cannot listen on %s:%u: %s", qPrintable(options->address.toString()),
                   options->port, qPrintable(error));
        return 1;
    }

    QTimer sweep;
    QObject::connect(&sweep, &QTimer::timeout, [&store] {
        try {
            store->deleteExpiredTokens(QDateTime::currentSecsSinceEpoch());
        } catch (const StoreError &e) {
            qCWarning(lcServer, "token sweep failed: %s", e.what());
        }
    });
    sweep.start(tokenSweepMilliseconds);

    // Scripts and tests read the bound port from this line.
    const QString host = options->address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(options->address.toString())
                             : options->address.toString();
    std::printf("listening on %s:%u\n", qPrintable(host), unsigned(port));
    std::fflush(stdout);
    qCInfo(lcServer, "listening on %s:%u", qPrintable(host), unsigned(port));
    return QCoreApplication::exec();
}
