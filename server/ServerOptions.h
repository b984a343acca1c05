#pragma once

#include "api/ServerConfig.h"
#include "ServicePorts.h"
#include "store/DatabaseTarget.h"

#include <QHostAddress>
#include <QStringList>

#include <optional>

// The command line of tarvo_server.
struct ServerOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    DatabaseTarget database;
    ServerConfig config;
    bool verbose = false;

    // The UDP rendezvous service and the TCP relay, on the --listen address; port 0 is off.
    quint16 rendezvousPort = tarvo::ports::rendezvous;
    quint16 relayPort = tarvo::ports::relay;
    QString relayHost; // what clients are told to connect to; empty: the --listen address
    quint16 relayPublicPort = 0; // the port they are told; 0: relayPort
    // This process among several sharing one PostgreSQL database; a fresh random one when not given.
    QString instanceId;
    int rendezvousRate = 20;
    int rendezvousMaxDevices = 50000;
    int rendezvousLifetime = 90; // seconds a device stays registered without a heartbeat
    int relayMaxPairs = 512;
    int relayMaxPerAccount = 8;       // relay keys outstanding and pairs joined, per account
    int relayKeysPerSecond = 2;       // per account, with a burst of relayKeyBurst
    int relayKeyBurst = 5;
    int relayIdleTimeout = 300;       // seconds a joined pair may relay nothing before it is closed

    // /healthz and /metrics, on a listener of their own; off when metricsEnabled is false.
    bool metricsEnabled = true;
    QHostAddress metricsAddress = QHostAddress::LocalHost;
    quint16 metricsPort = 9180;

    // HTTPS when both are set.
    QString tlsCertificate;
    QString tlsKey;

    // Parses the arguments (argv[0] first). Prints --help / --version and usage errors itself;
    // nullopt means "exit", with *exitCode set.
    static std::optional<ServerOptions> parse(const QStringList &arguments, int *exitCode);
    static QString defaultDatabasePath();
};
