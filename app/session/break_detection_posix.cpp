/*
 * Sets how long sent data may stay unacknowledged before TCP gives the connection up.
 */
#include "BreakDetection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

bool breakDetection::limitUnacknowledged(qintptr socketDescriptor, std::chrono::milliseconds limit)
{
#ifdef TCP_USER_TIMEOUT
    const unsigned int milliseconds = unsigned(limit.count());
    return setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds) == 0;
#else
    // Without the option nothing is set, and false says so.
    Q_UNUSED(socketDescriptor)
    Q_UNUSED(limit)
    return false;
#endif
}
