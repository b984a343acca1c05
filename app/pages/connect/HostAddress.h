#pragma once

#include "ServicePorts.h"

#include <QString>

// A host's address as a user types it, "HOST" or "HOST:PORT", split the way the connect screen
// and the command line both do it: the text is trimmed and split at every ":"; the host is the
// first piece, the port the second piece read as a decimal integer, 28080 when it is missing or
// not an integer. Neither part is checked further: a host or port that cannot work is reported
// by the connection attempt.
struct HostAddress
{
    static constexpr int kDefaultPort = tarvo::ports::sharing;

    QString host;
    int port = kDefaultPort;

    static HostAddress parse(const QString &text);
};
