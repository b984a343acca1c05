#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// Who speaks, which protocol version it speaks and a fresh nonce for the password check's
// session id. The host's greeting is the first bytes on a connection, in the clear; the viewer
// starts TLS only when it speaks the host's version, and sends its own greeting as the first
// bytes inside TLS. (Nothing in the clear follows the host's greeting, so neither side ever
// holds bytes meant for TLS in a plain read.)
//
//   "TARVO" (5 bytes) | role 'H' or 'V' (1) | version, big-endian (2) | nonce (16)
//
// The first eight bytes keep this layout in every version, so any peer can read the version of
// any other and refuse it clearly.
struct PeerGreeting
{
    enum class Role : char { Host = 'H', Viewer = 'V' };

    enum class Parse {
        Ok,
        NotPeer,      // not a greeting of this protocol, or the wrong side's
        OtherVersion, // a greeting of a version this side does not speak
    };

    static constexpr qsizetype kSize = 24;
    static constexpr qsizetype kNonceSize = 16;
    static constexpr quint16 kVersion = 1;

    Role role = Role::Host;
    quint16 version = kVersion;
    QByteArray nonce;

    // This side's greeting of the current version with a random nonce.
    static PeerGreeting fresh(Role role);
    QByteArray encode() const;
    // Reads the first kSize bytes of `bytes`; `out` is filled on Ok and on OtherVersion.
    static Parse parse(QByteArrayView bytes, Role expected, PeerGreeting *out);
};
