#include "RendezvousDatagram.h"

#include <sodium.h>

namespace tarvo::rendezvous {

namespace {

using Mac = std::array<unsigned char, macBytes>;

Mac macOf(std::string_view signedPart, std::string_view secret)
{
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(signedPart.data()),
                                  signedPart.size());
    Mac mac;
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    return mac;
}

} // namespace

std::string seal(const SignedDatagram &fields, std::string_view secret)
{
    std::string out;
    out.reserve(headerBytes + fields.body.size() + macBytes);
    out.push_back(char(fields.type));
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(char((fields.timestamp >> shift) & 0xff));
    out.append(reinterpret_cast<const char *>(fields.nonce.data()), fields.nonce.size());
    out.append(fields.body);
    const Mac mac = macOf(out, secret);
    out.append(reinterpret_cast<const char *>(mac.data()), mac.size());
    return out;
}

std::optional<SignedDatagram> open(std::string_view datagram)
{
    if (datagram.size() < headerBytes + macBytes)
        return std::nullopt;
    SignedDatagram fields;
    fields.type = RendezvousMessage(std::uint8_t(datagram[0]));
    for (std::size_t i = 1; i <= timestampBytes; ++i)
        fields.timestamp = (fields.timestamp << 8) | std::uint8_t(datagram[i]);
    for (std::size_t i = 0; i < nonceBytes; ++i)
        fields.nonce[i] = std::uint8_t(datagram[1 + timestampBytes + i]);
    fields.body = std::string(datagram.substr(headerBytes, datagram.size() - headerBytes - macBytes));
    return fields;
}

bool verify(std::string_view datagram, std::string_view secret)
{
    if (datagram.size() < headerBytes + macBytes)
        return false;
    const std::size_t signedSize = datagram.size() - macBytes;
    const Mac expected = macOf(datagram.substr(0, signedSize), secret);
    return sodium_memcmp(expected.data(), datagram.data() + signedSize, macBytes) == 0;
}

Nonce randomNonce()
{
    // Idempotent and cheap after the first call; picks the system's best random source.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    Nonce nonce;
    randombytes_buf(nonce.data(), nonce.size());
    return nonce;
}

} // namespace tarvo::rendezvous
