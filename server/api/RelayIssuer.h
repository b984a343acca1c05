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
    // TooFast: the account asks for keys faster than its allowance; AccountBusy: it holds as
    // many keys and relayed connections as one account may.
    enum class Refusal { ServiceOff, NotRegistered, Busy, TooFast, AccountBusy };

    virtual ~RelayIssuer() = default;
    virtual std::variant<Grant, Refusal> issue(qint64 accountId, const QString &deviceId) = 0;
};
