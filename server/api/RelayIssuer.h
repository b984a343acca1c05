#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// What the relay route asks of the rendezvous and relay services, so that the API knows no
// sockets: a fresh key for a device, already sent to the device, or why there is none.
class RelayIssuer
{
public:
    struct Grant
    {
        QString relayHost;
        quint16 relayPort = 0;
        QByteArray key;
    };
    enum class Refusal { ServiceOff, NotRegistered, Busy };

    virtual ~RelayIssuer() = default;
    virtual std::variant<Grant, Refusal> issue(const QString &deviceId) = 0;
};
