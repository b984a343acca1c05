#pragma once

#include <QByteArray>
#include <QtGlobal>

// One side of the password check inside the peer link's TLS session: CPace with ristretto255
// and SHA-512 (see CpaceSuite.h) in the initiator-responder setting, so the transcript keeps
// the initiator's message first, then key confirmation both ways. The viewer is the initiator
// (A), the host the responder (B).
//
// Each side sends share() and its associated data; receive() takes the other side's message
// and derives the intermediate session key. Then each side sends ownTag() and checks the
// other's with verifyPeerTag(); a side that fails any step ends the connection.
class Cpace
{
public:
    enum class Role { Initiator, Responder };

    enum class Error {
        None,
        MalformedShare,  // not the canonical encoding of a ristretto255 element
        IdentityShare,   // the neutral element, or a shared point that came out neutral
        ReflectedShare,  // our own share sent back to us
        AlreadyReceived, // a second message from the peer
    };

    struct Inputs
    {
        QByteArray password;  // PRS
        QByteArray channelId; // CI: both sides must see the same one
        QByteArray sessionId; // sid: public, unique per connection where possible
        QByteArray ownAd;     // this side's associated data: ADa or ADb, sent in clear
    };

    // Draws a fresh secret scalar.
    Cpace(Role role, const Inputs &inputs);
    // Uses `scalar` instead: only to reproduce published or documented values.
    Cpace(Role role, const Inputs &inputs, const QByteArray &scalar);
    ~Cpace();
    Q_DISABLE_COPY_MOVE(Cpace)

    Role role() const { return m_role; }
    // The public share to send: Ya for the initiator, Yb for the responder.
    QByteArray share() const { return m_share; }
    QByteArray ownAd() const { return m_ownAd; }

    // Takes the peer's share and associated data. On None the key and the tags are ready;
    // on any error the exchange must be abandoned.
    Error receive(const QByteArray &peerShare, const QByteArray &peerAd);

    bool hasKey() const { return !m_isk.isEmpty(); }
    // ISK: 64 bytes once receive() succeeded, empty before.
    QByteArray isk() const { return m_isk; }
    // The tag over this side's own message, to send after receive() succeeded.
    QByteArray ownTag() const;
    // Whether `tag` is the peer's tag over the peer's message; compared in constant time.
    bool verifyPeerTag(const QByteArray &tag) const;

    // The peer link's CI: lv_cat("TARVO-viewer", SHA-256 of the host's SubjectPublicKeyInfo),
    // the initiator's identity first and the responder's second. The host passes its own
    // fingerprint, the viewer the one of the certificate the TLS session showed it, so a
    // relay in the middle with another certificate makes the keys differ.
    static QByteArray channelIdentifier(const QByteArray &hostFingerprint);

private:
    QByteArray transcript() const;

    Role m_role;
    QByteArray m_sessionId;
    QByteArray m_ownAd;
    QByteArray m_scalar;
    QByteArray m_share;
    QByteArray m_peerShare;
    QByteArray m_peerAd;
    QByteArray m_isk;
    QByteArray m_macKey;
};
