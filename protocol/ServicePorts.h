#pragma once

#include <cstdint>

// The well-known ports: where a host shares its screen and where the rendezvous service and
// the relay listen unless configured otherwise.
namespace tarvo::ports {

inline constexpr uint16_t sharing = 28080;    // TCP, a sharing host's listener
inline constexpr uint16_t rendezvous = 21115; // UDP, the rendezvous service
inline constexpr uint16_t relay = 21116;      // TCP, the relay

} // namespace tarvo::ports
