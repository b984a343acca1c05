#pragma once

#include <QtGlobal>

#include <chrono>

// How long data sent on a connection may stay unacknowledged before the system gives the
// connection up (ETIMEDOUT). By default that takes many minutes of retransmissions, long after
// the user has seen the picture freeze; a session wants to know within seconds, so that the
// viewer can connect again and the host can release what that viewer held. An idle connection
// has nothing unacknowledged and is not affected.
namespace breakDetection {

inline constexpr std::chrono::milliseconds kUnacknowledgedLimit{4000};

// False when the system has no such setting; the connection then keeps the system's default.
bool limitUnacknowledged(qintptr socketDescriptor, std::chrono::milliseconds limit = kUnacknowledgedLimit);

} // namespace breakDetection
