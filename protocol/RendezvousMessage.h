#pragma once

#include <cstdint>

namespace tarvo {

// The first byte of every rendezvous datagram: what the rest of it is. Registrations and
// heartbeats are signed (RendezvousDatagram.h); the service answers an accepted one with its
// type byte alone.
enum class RendezvousMessage : uint8_t {
    Registration = 1,       // host -> service: signed, body {"device_id", "public_key"}
    Heartbeat = 2,          // host -> service: signed, body the device id
    ConnectRequest = 3,     // not sent by this system
    RelayRequest = 4,       // service -> host: the relay key
    DeviceIdAllocation = 5, // not sent by this system
    SignedRelayRequest = 6, // service -> host: signed, body {"key", "relay_host", "relay_port"}
};

} // namespace tarvo
