#pragma once

#include "RendezvousMessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The signed form of the datagrams a host sends the rendezvous service (registration and
// heartbeat), as docs/rendezvous-protocol.md describes it byte by byte:
//
//   type (1) | timestamp, seconds, big-endian (8) | nonce (16) | body | HMAC-SHA-256 (32)
//
// The MAC covers every byte before it and is keyed by the device secret the backend issued at
// bind. Plain C++ on libsodium, so that the host and the server share one implementation.
namespace tarvo::rendezvous {

inline constexpr std::size_t timestampBytes = 8;
inline constexpr std::size_t nonceBytes = 16;
inline constexpr std::size_t macBytes = 32;
inline constexpr std::size_t headerBytes = 1 + timestampBytes + nonceBytes;
// How far a datagram's timestamp may be from the receiver's clock, either way.
inline constexpr std::int64_t timeWindowSeconds = 60;

using Nonce = std::array<std::uint8_t, nonceBytes>;

struct SignedDatagram
{
    RendezvousMessage type{};
    std::uint64_t timestamp = 0;
    Nonce nonce{};
    std::string body; // the bytes between the nonce and the MAC
};

// The datagram for `fields`, its MAC computed under `secret` (any length, empty included).
std::string seal(const SignedDatagram &fields, std::string_view secret);

// The fields of a datagram, its MAC not checked; nullopt when it is too short to hold them.
std::optional<SignedDatagram> open(std::string_view datagram);

// True when the datagram's last 32 bytes are the MAC of the rest under `secret`. The
// comparison takes the same time wherever the bytes differ.
bool verify(std::string_view datagram, std::string_view secret);

// A fresh nonce from the system's random source.
Nonce randomNonce();

} // namespace tarvo::rendezvous
