#pragma once

#include "api/ServerConfig.h"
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

    // Parses the arguments (argv[0] first). Prints --help / --version and usage errors itself;
    // nullopt means "exit", with *exitCode set.
    static std::optional<ServerOptions> parse(const QStringList &arguments, int *exitCode);
    static QString defaultDatabasePath();
};
