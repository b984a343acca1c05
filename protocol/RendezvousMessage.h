#pragma once

#include <cstdint>

namespace tarvo {

// The first byte of every rendezvous datagram: what the rest of it is.
enum class RendezvousMessage : uint8_t {
    Registration = 1,       // host -> service: {"device_id", "public_key"}; echoed back as the answer
    Heartbeat = 2,          // host -> service: the device id; echoed back as the answer
    ConnectRequest = 3,     // not sent by this system
    RelayRequest = 4,       // service -> host: the relay key
    DeviceIdAllocation = 5, // not sent by this system
};

} // namespace tarvo
