/*
 * Runs one side of a password-authenticated key exchange that takes a single peer message. The
 * constructor turns the password inputs into a generator and a public share; receive() checks the
 * peer's share, combines it with the secret scalar and derives the session key and the MAC key.
 * ownTag() and verifyPeerTag() work from that MAC key and give an empty tag or false until
 * receive() has succeeded.
 */
#include "Cpace.h"

#include "CpaceSuite.h"

#include <sodium.h>

namespace {

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), size_t(secret.size()));
}

} // namespace

Cpace::Cpace(Role role, const Inputs &inputs)
    : Cpace(role, inputs, cpace::sampleScalar())
{
}

Cpace::Cpace(Role role, const Inputs &inputs, const QByteArray &scalar)
    : m_role(role)
    , m_sessionId(inputs.sessionId)
    , m_ownAd(inputs.ownAd)
    , m_scalar(scalar)
{
    QByteArray generator = cpace::calculateGenerator(inputs.password, inputs.channelId, inputs.sessionId);
    m_share = cpace::scalarMultVfy(m_scalar, generator);
    wipe(generator); // g alone allows an offline search for the password
}

Cpace::~Cpace()
{
    wipe(m_scalar);
    wipe(m_isk);
    wipe(m_macKey);
}

Cpace::Error Cpace::receive(const QByteArray &peerShare, const QByteArray &peerAd)
{
    if (!m_peerShare.isEmpty())
        return Error::AlreadyReceived;
    if (peerShare.size() != cpace::kElementSize
        || !crypto_core_ristretto255_is_valid_point(reinterpret_cast<const unsigned char *>(peerShare.constData())))
        return Error::MalformedShare;
    // A share that is exactly ours comes from no honest peer: only a relay reflecting our
    // own message, which would let us agree a key with ourselves.
    if (sodium_memcmp(peerShare.constData(), m_share.constData(), size_t(cpace::kElementSize)) == 0)
        return Error::ReflectedShare;
    QByteArray k = cpace::scalarMultVfy(m_scalar, peerShare);
    // scalarMultVfy() reports every failure as 32 zero bytes, so this one test covers them and no
    // key is derived from a point known in advance.
    if (sodium_is_zero(reinterpret_cast<const unsigned char *>(k.constData()), size_t(k.size())))
        return Error::IdentityShare;

    // Stored only after all checks, so a rejected share leaves the object without a key.
    // transcript() reads both fields, so they must be set before the key is derived.
    m_peerShare = peerShare;
    m_peerAd = peerAd;
    m_isk = cpace::intermediateSessionKey(m_sessionId, k, transcript());
    m_macKey = cpace::macKey(m_sessionId, m_isk);
    wipe(k);
    return Error::None;
}

QByteArray Cpace::transcript() const
{
    // Both sides must hash identical bytes, so the initiator's message goes first whichever side
    // is computing.
    if (m_role == Role::Initiator)
        return cpace::transcriptIr(m_share, m_ownAd, m_peerShare, m_peerAd);
    return cpace::transcriptIr(m_peerShare, m_peerAd, m_share, m_ownAd);
}

QByteArray Cpace::ownTag() const
{
    if (!hasKey())
        return {};
    return cpace::confirmationTag(m_macKey, m_share, m_ownAd);
}

bool Cpace::verifyPeerTag(const QByteArray &tag) const
{
    // The length is checked first because the comparison below reads kTagSize bytes from both
    // buffers.
    if (!hasKey() || tag.size() != cpace::kTagSize)
        return false;
    const QByteArray expected = cpace::confirmationTag(m_macKey, m_peerShare, m_peerAd);
    return sodium_memcmp(expected.constData(), tag.constData(), size_t(cpace::kTagSize)) == 0;
}

QByteArray Cpace::channelIdentifier(const QByteArray &hostFingerprint)
{
    return cpace::lvCat({"TARVO-viewer", hostFingerprint});
}
