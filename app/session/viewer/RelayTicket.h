#pragma once

#include "ServiceResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

class AuthService;

// Where and with which key to meet a host of the account on the relay: the backend issues a
// single-use key and tells the host (over the rendezvous service) to bring it too.
struct RelayTicket
{
    QString relayHost;
    quint16 relayPort = 0;
    QByteArray key;

    // Asks the backend for a ticket to the host `deviceId`. A failure carries the backend's
    // words (the host is not registered, the relay is busy) or the network error.
    static QCoro::Task<ServiceResult<RelayTicket>> request(AuthService *auth, QString deviceId);
};
