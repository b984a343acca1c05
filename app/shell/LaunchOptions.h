#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks the program to open. Without options the program starts at the
// root gate; each of --connect, --connect-device, --share and --route opens one page above it.
struct LaunchOptions
{
    enum class Start { Gate, Connect, ConnectDevice, Share, Route };

    Start start = Start::Gate;
    QString host;         // --connect
    int port = 0;         // --connect, and --share's listening port
    QString route;        // --route
    QString device;       // --connect-device: a device id of the signed-in account
    QString passwordFile; // --password-file: the password --share accepts or a viewer tries
    QString password;     // its content, read by readPassword()
    bool help = false;
    bool version = false;

    // Nothing, with `error` set to one line, when the arguments are unknown or malformed.
    static std::optional<LaunchOptions> parse(const QStringList &arguments, QString *error);

    // Reads passwordFile into password. False, with `error` set, when the file cannot be read or
    // others may read it.
    bool readPassword(QString *error);

    static QString usageLine();
    static QString helpText();
};
