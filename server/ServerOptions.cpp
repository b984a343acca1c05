#include "ServerOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>

namespace {

const char *dbHelp = "Database: a SQLite file path (created with its schema when missing), or a PostgreSQL\n"
                     "connection as a URL, postgresql://user:password@host:port/dbname?connect_timeout=5,\n"
                     "or as key=value words, \"host=127.0.0.1 port=5432 dbname=tarvo user=tarvo\".\n"
                     "Default: ";

bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535 || !address->setAddress(host))
        return false;
    *port = quint16(number);
    return true;
}

bool positive(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum, int *out)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum)
        return false;
    *out = value;
    return true;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "tarvo_server: %s (see --help)\n", qPrintable(message));
    return 2;
}

} // namespace

QString ServerOptions::defaultDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tarvo/server.sqlite");
}

std::optional<ServerOptions> ServerOptions::parse(const QStringList &arguments, int *exitCode)
{
    ServerOptions o;
    const ServerConfig d;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("TARVO Remote server: the REST API under /api/v1, the UDP rendezvous "
                       "service and the TCP relay.\n"
                       "Use --tls-cert and --tls-key whenever clients reach the API over a network "
                       "(the client's default server address is HTTPS); plain HTTP is for loopback "
                       "and for a reverse proxy that terminates TLS in front of the server.\n"
                       "Prints \"listening on HOST:PORT\" on standard output once it accepts "
                       "requests; log lines go to standard error."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to serve on; port 0 picks a free one."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption db(QStringLiteral("db"), QString::fromLatin1(dbHelp) + defaultDatabasePath(),
                                QStringLiteral("database"), defaultDatabasePath());
    const QCommandLineOption quota(QStringLiteral("device-quota"),
                                   QStringLiteral("Devices a new account may bind; 0 = no limit."), QStringLiteral("n"),
                                   QString::number(d.deviceQuota));
    const QCommandLineOption tokenDays(QStringLiteral("token-days"),
                                       QStringLiteral("Days a sign-in token stays valid."), QStringLiteral("n"),
                                       QString::number(d.tokenLifetimeDays));
    const QCommandLineOption minPassword(QStringLiteral("min-password"), QStringLiteral("Shortest password accepted."),
                                         QStringLiteral("n"), QString::number(d.minPasswordLength));
    const QCommandLineOption accountFailures(
        QStringLiteral("account-failures"),
        QStringLiteral("Wrong passwords for one account from one address before it must wait."), QStringLiteral("n"),
        QString::number(d.accountFailureLimit));
    const QCommandLineOption addressFailures(
        QStringLiteral("address-failures"),
        QStringLiteral("Wrong passwords from one client address before it must wait."), QStringLiteral("n"),
        QString::number(d.addressFailureLimit));
    const QCommandLineOption lockout(QStringLiteral("lockout-minutes"),
                                     QStringLiteral("The first wait; each one after it doubles."), QStringLiteral("n"),
                                     QString::number(d.lockoutMinutes));
    const QCommandLineOption registrations(QStringLiteral("registrations-per-hour"),
                                           QStringLiteral("New accounts one client address may create per hour."),
                                           QStringLiteral("n"), QString::number(d.registrationsPerHour));
    const QCommandLineOption perAddress(QStringLiteral("connections-per-address"),
                                        QStringLiteral("Connections one client address may hold open."),
                                        QStringLiteral("n"), QString::number(d.connectionsPerAddress));
    const QCommandLineOption onlineWindow(
        QStringLiteral("online-window"),
        QStringLiteral("Seconds after its last heartbeat that a device counts as online; its preview goes after."),
        QStringLiteral("s"), QString::number(d.onlineWindowSeconds));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A reverse proxy in front of this server: requests from this address are "
                       "counted by the client address in its X-Forwarded-For header. May be "
                       "given more than once."),
        QStringLiteral("address"));
    const QCommandLineOption metricsListen(
        QStringLiteral("metrics-listen"),
        QStringLiteral("Address and port of /healthz and /metrics, apart from the API; port 0 picks a "
                       "free one; \"off\" serves neither. Keep it on loopback or a private network."),
        QStringLiteral("host:port"), QStringLiteral("127.0.0.1:9180"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Log every request."));
    const QCommandLineOption rendezvousPort(
        QStringLiteral("rendezvous-port"),
        QStringLiteral("UDP port of the rendezvous service, on the --listen address; 0 = off."), QStringLiteral("port"),
        QString::number(o.rendezvousPort));
    const QCommandLineOption relayPort(QStringLiteral("relay-port"),
                                       QStringLiteral("TCP port of the relay, on the --listen address; 0 = off."),
                                       QStringLiteral("port"), QString::number(o.relayPort));
    const QCommandLineOption relayHost(
        QStringLiteral("relay-host"),
        QStringLiteral("Host name or address clients are told to reach the relay at "
                       "(default: the --listen address; set it when that is a wildcard)."),
        QStringLiteral("host"));
    const QCommandLineOption relayPublicPort(
        QStringLiteral("relay-public-port"),
        QStringLiteral("TCP port clients are told to reach the relay at, when a port mapping in front "
                       "of the server makes it differ from --relay-port (default: --relay-port)."),
        QStringLiteral("port"));
    const QCommandLineOption instanceId(
        QStringLiteral("instance-id"),
        QStringLiteral("Name of this process among several tarvo_server processes sharing one "
                       "PostgreSQL database: letters, digits, '-' and '_', at most 40. Each process "
                       "needs its own, and its own --relay-host or address that reaches its relay. "
                       "Default: a new random one at every start."),
        QStringLiteral("name"));
    const QCommandLineOption rendezvousRate(
        QStringLiteral("rendezvous-rate"),
        QStringLiteral("Datagrams per second the rendezvous service handles from one address."), QStringLiteral("n"),
        QString::number(o.rendezvousRate));
    const QCommandLineOption rendezvousDevices(
        QStringLiteral("rendezvous-max-devices"),
        QStringLiteral("Devices the rendezvous service keeps registered at once."), QStringLiteral("n"),
        QString::number(o.rendezvousMaxDevices));
    const QCommandLineOption rendezvousLifetime(
        QStringLiteral("rendezvous-lifetime"),
        QStringLiteral("Seconds a device stays registered without a heartbeat (hosts send one every 30)."),
        QStringLiteral("s"), QString::number(o.rendezvousLifetime));
    const QCommandLineOption relayPairs(QStringLiteral("relay-max-pairs"),
                                        QStringLiteral("Connection pairs the relay joins at once."),
                                        QStringLiteral("n"), QString::number(o.relayMaxPairs));
    const QCommandLineOption relayPerAccount(
        QStringLiteral("relay-max-per-account"),
        QStringLiteral("Relay keys outstanding and pairs joined that one account may hold at once."),
        QStringLiteral("n"), QString::number(o.relayMaxPerAccount));
    const QCommandLineOption relayKeyRate(QStringLiteral("relay-keys-per-second"),
                                          QStringLiteral("Relay keys one account may take per second."),
                                          QStringLiteral("n"), QString::number(o.relayKeysPerSecond));
    const QCommandLineOption relayKeyBurst(QStringLiteral("relay-key-burst"),
                                           QStringLiteral("Relay keys one account may take at once."),
                                           QStringLiteral("n"), QString::number(o.relayKeyBurst));
    const QCommandLineOption relayIdle(
        QStringLiteral("relay-idle-timeout"),
        QStringLiteral("Seconds a joined relay pair may pass no byte either way before it is closed."),
        QStringLiteral("s"), QString::number(o.relayIdleTimeout));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("PEM certificate (chain) to serve HTTPS with; needs --tls-key."),
                                     QStringLiteral("file"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of the --tls-cert certificate."),
                                    QStringLiteral("file"));
    parser.addOptions(
        {listen,          db,        quota,          tokenDays,         minPassword,        accountFailures,
         addressFailures, lockout,   registrations,  perAddress,        trustedProxy,       rendezvousPort,
         relayPort,       relayHost, rendezvousRate, rendezvousDevices, rendezvousLifetime, relayPairs,
         tlsCert,         tlsKey,    metricsListen,  verbose,           relayPerAccount,    relayKeyRate,
         relayKeyBurst,   relayIdle, relayPublicPort, instanceId,         onlineWindow});

    if (!parser.parse(arguments)) {
        *exitCode = usageError(parser.errorText());
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        *exitCode = 0;
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion(); // exits
    }
    if (!parser.positionalArguments().isEmpty()) {
        *exitCode = usageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
        return std::nullopt;
    }
    if (!parseListen(parser.value(listen), &o.address, &o.port)) {
        *exitCode = usageError(QStringLiteral("--listen wants an IP address and a port, like 127.0.0.1:8080"));
        return std::nullopt;
    }
    o.metricsEnabled = parser.value(metricsListen) != QLatin1String("off");
    if (o.metricsEnabled && !parseListen(parser.value(metricsListen), &o.metricsAddress, &o.metricsPort)) {
        *exitCode = usageError(
            QStringLiteral("--metrics-listen wants an IP address and a port, like 127.0.0.1:9180, or off"));
        return std::nullopt;
    }
    QString error;
    const auto target = DatabaseTarget::parse(parser.value(db), &error);
    if (!target) {
        *exitCode = usageError(QStringLiteral("--db: %1").arg(error));
        return std::nullopt;
    }
    o.database = *target;
    ServerConfig &c = o.config;
    if (!positive(parser, quota, 0, &c.deviceQuota) || !positive(parser, tokenDays, 1, &c.tokenLifetimeDays)
        || !positive(parser, minPassword, 1, &c.minPasswordLength)
        || !positive(parser, accountFailures, 1, &c.accountFailureLimit)
        || !positive(parser, addressFailures, 1, &c.addressFailureLimit)
        || !positive(parser, lockout, 1, &c.lockoutMinutes)
        || !positive(parser, registrations, 1, &c.registrationsPerHour)
        || !positive(parser, perAddress, 1, &c.connectionsPerAddress)
        || !positive(parser, onlineWindow, 1, &c.onlineWindowSeconds)) {
        *exitCode = usageError(
            QStringLiteral("numeric options want a whole number (quota may be 0, the rest at least 1)"));
        return std::nullopt;
    }
    int udpPort = 0;
    int tcpPort = 0;
    if (!positive(parser, rendezvousPort, 0, &udpPort) || udpPort > 65535 || !positive(parser, relayPort, 0, &tcpPort)
        || tcpPort > 65535) {
        *exitCode = usageError(
            QStringLiteral("--rendezvous-port and --relay-port want a port number, 0 to turn the service off"));
        return std::nullopt;
    }
    o.rendezvousPort = quint16(udpPort);
    o.relayPort = quint16(tcpPort);
    if (!positive(parser, rendezvousRate, 1, &o.rendezvousRate)
        || !positive(parser, rendezvousDevices, 1, &o.rendezvousMaxDevices)
        || !positive(parser, rendezvousLifetime, 1, &o.rendezvousLifetime)
        || !positive(parser, relayPairs, 1, &o.relayMaxPairs)
        || !positive(parser, relayPerAccount, 1, &o.relayMaxPerAccount)
        || !positive(parser, relayKeyRate, 1, &o.relayKeysPerSecond)
        || !positive(parser, relayKeyBurst, 1, &o.relayKeyBurst)
        || !positive(parser, relayIdle, 1, &o.relayIdleTimeout)) {
        *exitCode = usageError(QStringLiteral("rendezvous and relay limits want a whole number of at least 1"));
        return std::nullopt;
    }
    o.relayHost = parser.value(relayHost);
    if (parser.isSet(relayPublicPort)) {
        int publicPort = 0;
        if (!positive(parser, relayPublicPort, 1, &publicPort) || publicPort > 65535) {
            *exitCode = usageError(QStringLiteral("--relay-public-port wants a port number"));
            return std::nullopt;
        }
        o.relayPublicPort = quint16(publicPort);
    }
    // It names a PostgreSQL notification channel too, hence the narrow alphabet.
    static const QRegularExpression instanceForm(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
    o.instanceId = parser.isSet(instanceId) ? parser.value(instanceId)
                                            : QUuid::createUuid().toString(QUuid::Id128).left(12);
    if (!instanceForm.match(o.instanceId).hasMatch()) {
        *exitCode = usageError(
            QStringLiteral("--instance-id wants 1 to 40 letters, digits, '-' or '_'"));
        return std::nullopt;
    }
    o.tlsCertificate = parser.value(tlsCert);
    o.tlsKey = parser.value(tlsKey);
    if (o.tlsCertificate.isEmpty() != o.tlsKey.isEmpty()) {
        *exitCode = usageError(QStringLiteral("--tls-cert and --tls-key go together"));
        return std::nullopt;
    }
    for (const QString &text : parser.values(trustedProxy)) {
        QHostAddress proxy;
        if (!proxy.setAddress(text)) {
            *exitCode = usageError(QStringLiteral("--trusted-proxy wants an IP address, not \"%1\"").arg(text));
            return std::nullopt;
        }
        c.trustedProxies << proxy;
    }
    o.verbose = parser.isSet(verbose);
    return o;
}
