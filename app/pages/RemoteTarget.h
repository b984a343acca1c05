#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

// The host a viewer is asked to reach and what it knows of it beforehand: typed on the connect
// screen, picked from the account's device list or given on the command line.
struct RemoteTarget
{
    RemoteTarget(QString host = {}, int port = 0, QString deviceId = {}, QString password = {})
        : host(std::move(host))
        , port(port)
        , deviceId(std::move(deviceId))
        , password(std::move(password))
    {
    }

    QString host;
    int port = 0;
    // This viewer's device id, under which the backend records the session; empty: no record.
    QString deviceId;
    // Tried first when not empty.
    QString password;
    // Keep the password once it has opened a session (permanent passwords only: a one-time
    // code is spent by then).
    bool rememberPassword = false;
    // From the account's device list: the host must show exactly this fingerprint.
    QByteArray knownFingerprint;
    // A device of the account, reached by its id rather than `host`: its direct addresses
    // ("IP:port") when `tryDirect`, and the relay, at once.
    QString hostDeviceId;
    QStringList directAddresses;
    bool tryDirect = true;
};
