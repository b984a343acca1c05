#include "BreakDetection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

// The Windows SDK defines it in ws2ipdef.h; MinGW's headers lack it.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

// Windows counts the retransmission limit in whole seconds.
bool breakDetection::limitUnacknowledged(qintptr socketDescriptor, std::chrono::milliseconds limit)
{
    const DWORD seconds = DWORD(std::max<qint64>(1, (limit.count() + 999) / 1000));
    return setsockopt(SOCKET(socketDescriptor), IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char *>(&seconds),
                      sizeof seconds)
        == 0;
}
