/*
 * Wires the server process together and runs it until the event loop ends. main reads the options,
 * opens the store, binds the API listener, then starts the operator endpoints, the relaying
 * services and the sharing between instances, as far as the options ask for them. A step that
 * fails logs the reason and main returns 1. The parts refer to one another through raw pointers
 * and references, while main's locals own them; they are declared so that what is used is
 * destroyed after its user. A null rendezvous, relay or broker pointer means that the service is
 * off, not that it failed.
 */
#include "api/ApiService.h"
#include "api/Credentials.h"
#include "api/HttpAdapter.h"
#include "api/OperatorService.h"
#include "relay/RelayBroker.h"
#include "relay/RelayServer.h"
#include "rendezvous/DeviceSecrets.h"
#include "rendezvous/InstanceChannel.h"
#include "rendezvous/RendezvousService.h"
#include "rendezvous/SharedRegistrations.h"
#include "ServerOptions.h"
#include "store/StoreFactory.h"
#include "ServerLogging.h"
#include "TarvoVersion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>

namespace {

// One hour. The first sweep also comes an hour after start, so an expired token can stay in the
// store for about that long.
constexpr int tokenSweepMilliseconds = 3600 * 1000;

// The rendezvous service and the relay on the --listen address, each unless its port is 0,
// and the broker that issues relay keys through them.
bool startRelaying(const ServerOptions &options, DeviceSecrets *secrets,
                   std::unique_ptr<RendezvousService> *rendezvous, std::unique_ptr<RelayServer> *relay,
                   std::unique_ptr<RelayBroker> *broker)
{
    QString error;
    // Port 0 leaves the output pointer null, and the later steps read that as "not running here".
    // It still counts as success.
    if (options.rendezvousPort != 0) {
        RendezvousService::Limits limits;
        limits.maxDevices = options.rendezvousMaxDevices;
        limits.datagramsPerAddressPerSecond = options.rendezvousRate;
        // The cast comes before the multiplication so that the product is 64-bit: 2,200,000
        // seconds make 2,200,000,000 ms, which a 32-bit int cannot hold.
        limits.deviceLifetimeMs = qint64(options.rendezvousLifetime) * 1000;
        *rendezvous = std::make_unique<RendezvousService>(limits, secrets);
        // A result of 0 means that the bind failed. The service object then stays in *rendezvous,
        // and the caller's unique_ptr destroys it.
        if ((*rendezvous)->listen(options.address, options.rendezvousPort, &error) == 0) {
            qCCritical(lcServer, "cannot bind the rendezvous service to UDP %s:%u: %s",
                       qPrintable(options.address.toString()), options.rendezvousPort, qPrintable(error));
            return false;
        }
        qCInfo(lcServer, "rendezvous service on UDP port %u", options.rendezvousPort);
    }
    if (options.relayPort != 0) {
        RelayServer::Limits limits;
        limits.maxPairs = options.relayMaxPairs;
        limits.maxPerAccount = options.relayMaxPerAccount;
        limits.keysPerSecondPerAccount = options.relayKeysPerSecond;
        limits.keyBurstPerAccount = options.relayKeyBurst;
        // The option is in seconds and the limit in milliseconds: 300 becomes 300000.
        limits.idleMs = options.relayIdleTimeout * 1000;
        *relay = std::make_unique<RelayServer>(limits);
        if (!(*relay)->listen(options.address, options.relayPort)) {
            qCCritical(lcServer, "cannot listen for the relay on TCP %s:%u: %s", qPrintable(options.address.toString()),
                       options.relayPort, qPrintable((*relay)->errorString()));
            return false;
        }
        qCInfo(lcServer, "relay on TCP port %u", options.relayPort);
    }
    // One running service is enough for a broker, so either pointer passed to it may be null. With
    // both off, *broker stays null, which also makes startSharing do nothing.
    if (*rendezvous || *relay) {
        // Clients are told this host and port, which may differ from the bound ones, as behind a
        // port forwarding. If the relay listens on 7000 and the public port is 443, grants name
        // 443; with a public port of 0 they name 7000.
        const QString host = options.relayHost.isEmpty() ? options.address.toString() : options.relayHost;
        const quint16 port = options.relayPublicPort != 0 ? options.relayPublicPort : options.relayPort;
        *broker = std::make_unique<RelayBroker>(rendezvous->get(), relay->get(), host, port);
    }
    return true;
}

// On PostgreSQL, several processes may share the database: registrations are shared through
// it, and relay requests passed between the processes over its notifications. Nothing to do
// when neither the rendezvous service nor the relay runs here.
bool startSharing(const ServerOptions &options, Store &store, RendezvousService *rendezvous, RelayBroker *broker,
                  std::unique_ptr<SharedRegistrations> *shared, std::unique_ptr<InstanceChannel> *channel)
{
    // Having nothing to share is a success: both output pointers stay null and the broker keeps to
    // its own registrations.
    if (options.database.kind != DatabaseTarget::Kind::Postgres || !broker)
        return true;
    QString error;
    *shared = std::make_unique<SharedRegistrations>(store, options.instanceId,
                                                    qint64(options.rendezvousLifetime) * 1000, rendezvous);
    // The listener and the broker are connected only after both the registrations and the channel
    // are up, so a failure here leaves neither of them pointing at a half-started part.
    if (!(*shared)->start(&error)) {
        qCCritical(lcServer, "cannot record instance %s in the database: %s", qPrintable(options.instanceId),
                   qPrintable(error));
        return false;
    }
    *channel = std::make_unique<InstanceChannel>(options.database, options.instanceId);
    if (!(*channel)->open(&error)) {
        qCCritical(lcServer, "cannot listen for relay requests from other instances: %s", qPrintable(error));
        return false;
    }
    // With only the relay running here there are no local registrations to report, but the broker
    // still shares: it can issue keys for devices that other instances hold.
    if (rendezvous)
        rendezvous->setRegistrationListener(shared->get());
    broker->share(shared->get(), channel->get());
    qCInfo(lcServer, "instance %s: rendezvous registrations shared through the database",
           qPrintable(options.instanceId));
    const QHostAddress advertised(options.relayHost.isEmpty() ? options.address.toString() : options.relayHost);
    if (options.relayPort != 0 && (advertised == QHostAddress::AnyIPv4 || advertised == QHostAddress::AnyIPv6))
        qCWarning(lcServer, "clients are told to reach this relay at a wildcard address: set --relay-host");
    return true;
}

// An IPv6 address gets brackets so that its colons stay apart from the port's: ::1 with port 8080
// prints as [::1]:8080.
QString hostText(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                                : address.toString();
}

// /healthz and /metrics on their own listener, so that they never show on the API's port.
std::unique_ptr<HttpAdapter> startOperatorEndpoints(const ServerOptions &options, OperatorService *service)
{
    // The lambda keeps the raw service pointer, so the service has to outlive the returned
    // adapter. main declares operatorService before operatorHttp for that.
    auto http = std::make_unique<HttpAdapter>(
        [service](const ApiRequest &request, const HttpAdapter::Reply &reply) { service->handle(request, reply); },
        options.config, &OperatorService::bodyLimit);
    QString error;
    const quint16 port = http->listen(options.metricsAddress, options.metricsPort, &error);
    if (port == 0) {
        qCCritical(lcServer, "cannot listen for /metrics on %s:%u: %s", qPrintable(options.metricsAddress.toString()),
                   options.metricsPort, qPrintable(error));
        return nullptr;
    }
    qCInfo(lcServer, "/healthz and /metrics on %s:%u", qPrintable(hostText(options.metricsAddress)), unsigned(port));
    return http;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo_server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVO_VERSION));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddThh:mm:ss} %{if-debug}debug%{endif}%{if-info}info%{endif}"
                                      "%{if-warning}warning%{endif}%{if-critical}error%{endif}%{if-fatal}fatal%{endif}"
                                      " %{category}: %{message}"));

    int exitCode = 0;
    // An empty result ends the process with the code parse left in exitCode, which is 0 unless
    // parse changed it.
    const auto options = ServerOptions::parse(QCoreApplication::arguments(), &exitCode);
    if (!options)
        return exitCode;
    // Verbose mode lets debug messages through except those of Qt's own categories; otherwise
    // debug output is off for every category.
    QLoggingCategory::setFilterRules(options->verbose ? QStringLiteral("qt.*.debug=false")
                                                      : QStringLiteral("*.debug=false"));

    // libsodium has to be initialised before its other functions are used, so this comes ahead of
    // everything that handles tokens or password hashes.
    if (!credentials::initialise()) {
        qCCritical(lcServer, "libsodium could not be initialised");
        return 1;
    }
    QString error;
    std::unique_ptr<Store> store = openStore(options->database, &error);
    if (!store) {
        qCCritical(lcServer, "cannot open the %s: %s", qPrintable(options->database.describe()), qPrintable(error));
        return 1;
    }
    qCInfo(lcServer, "using the %s", qPrintable(options->database.describe()));

    ApiService api(*store, options->config);
    HttpAdapter http(&api);
    // TLS is set up before listen, so the port does not open first and gain TLS later. Without a
    // certificate this step is skipped, and tlsKey is not looked at.
    if (!options->tlsCertificate.isEmpty() && !http.enableTls(options->tlsCertificate, options->tlsKey, &error)) {
        qCCritical(lcServer, "cannot set up TLS: %s", qPrintable(error));
        return 1;
    }
    const quint16 port = http.listen(options->address, options->port, &error);
    if (port == 0) {
        qCCritical(lcServer, "cannot listen on %s:%u: %s", qPrintable(options->address.toString()), options->port,
                   qPrintable(error));
        return 1;
    }

    OperatorService operatorService(*store, options->config.onlineWindowSeconds);
    std::unique_ptr<HttpAdapter> operatorHttp;
    // The assignment runs only when metrics are enabled. A null operatorHttp is thus an error in
    // that case and the normal state otherwise.
    if (options->metricsEnabled && !(operatorHttp = startOperatorEndpoints(*options, &operatorService)))
        return 1;

    // Declared before the rendezvous service, which is given a raw pointer to it, and therefore
    // destroyed after it.
    DeviceSecrets secrets(*store, DeviceSecrets::Limits());
    api.setSecretListener(&secrets);
    std::unique_ptr<RendezvousService> rendezvous;
    std::unique_ptr<RelayServer> relay;
    std::unique_ptr<RelayBroker> broker;
    if (!startRelaying(*options, &secrets, &rendezvous, &relay, &broker))
        return 1;
    std::unique_ptr<SharedRegistrations> shared;
    std::unique_ptr<InstanceChannel> channel;
    if (!startSharing(*options, *store, rendezvous.get(), broker.get(), &shared, &channel))
        return 1;
    // Null when neither the rendezvous service nor the relay runs.
    api.setRelayIssuer(broker.get());

    QTimer sweep;
    QObject::connect(&sweep, &QTimer::timeout, [&store] {
        // An exception must not leave a slot and pass through Qt's event loop. A store error is
        // logged instead, and the next timeout tries again.
        try {
            store->deleteExpiredTokens(QDateTime::currentSecsSinceEpoch());
        } catch (const StoreError &e) {
            qCWarning(lcServer, "token sweep failed: %s", e.what());
        }
    });
    sweep.start(tokenSweepMilliseconds);

    // Scripts and tests read the bound port from this line.
    const QString host = hostText(options->address);
    std::printf("listening on %s:%u\n", qPrintable(host), unsigned(port));
    // When stdout is a pipe it is fully buffered, so without the flush a script waiting for the
    // port would see nothing while exec() runs.
    std::fflush(stdout);
    qCInfo(lcServer, "listening on %s:%u", qPrintable(host), unsigned(port));
    return QCoreApplication::exec();
}
