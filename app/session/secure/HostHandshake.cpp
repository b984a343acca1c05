/*
 * Walks the host through Tls, Greeting, Hello and Confirm, moving m_step on as each is completed.
 * Socket signals enter through onEncrypted() and onReadable(); a reader whose message is still
 * incomplete returns quietly and is called again on the next bytes. A finished step calls the next
 * reader at once, since the viewer's bytes may already be buffered and no new signal would
 * announce them. Failures pass through onFailing(), which reports a counted attempt to HostAccess.
 */
#include "HostHandshake.h"

#include "Cpace.h"
#include "HostAccess.h"
#include "SecureLog.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <sodium.h>

using namespace HandshakeMessage;

HostHandshake::HostHandshake(const HostIdentity &identity, HostAccess *access, Offer::Status status, QObject *parent)
    : PeerHandshake(parent)
    , m_identity(identity)
    , m_access(access)
    , m_status(status)
    , m_ownGreeting(PeerGreeting::fresh(PeerGreeting::Role::Host))
{
}

HostHandshake::~HostHandshake() = default;

void HostHandshake::begin()
{
    // Must go out before startServerEncryption(), as the viewer expects these bytes in the clear;
    // anything written afterwards goes through TLS.
    socket()->write(m_ownGreeting.encode());
    socket()->flush();
    QSslConfiguration tls = tlsConfiguration();
    tls.setLocalCertificate(m_identity.certificate());
    tls.setPrivateKey(m_identity.privateKey());
    // No certificate is asked of the viewer; it proves itself with the password check instead.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket()->setSslConfiguration(tls);
    socket()->startServerEncryption();
}

void HostHandshake::onReadable()
{
    switch (m_step) {
    case Step::Greeting:
        readGreeting();
        return;
    case Step::Tls:
        return;
    case Step::Hello:
        readHello();
        return;
    case Step::Confirm:
        readConfirm();
        return;
    }
}

void HostHandshake::readGreeting()
{
    const std::optional<PeerGreeting> greeting = takeGreeting(PeerGreeting::Role::Viewer);
    if (!greeting)
        return;
    m_viewerGreeting = greeting->encode();
    m_viewerNonce = greeting->nonce;
    offer();
}

void HostHandshake::onEncrypted()
{
    m_step = Step::Greeting;
    readGreeting();
}

void HostHandshake::offer()
{
    if (!m_access) {
        fail(Error::Closed);
        return;
    }
    Offer offer;
    offer.status = m_status;
    // A host that is not Ready answers without asking HostAccess, so that refusal adds nothing to
    // refusedAttempts().
    if (m_status == Offer::Status::Ready)
        offer = m_access->offerTo(socket()->peerAddress());
    if (offer.status != Offer::Status::Ready) {
        refuse(offer);
        return;
    }
    send(offer.encode());
    m_step = Step::Hello;
    readHello();
}

// Told why, then closed once the words have left.
void HostHandshake::refuse(const Offer &offer)
{
    send(offer.encode());
    socket()->disconnectFromHost();
    fail(Error::Refused);
}

void HostHandshake::readHello()
{
    const std::optional<QByteArray> payload = takeMessage();
    if (!payload)
        return;
    const std::optional<Hello> hello = Hello::decode(*payload);
    if (!hello || !m_access) {
        fail(Error::Malformed);
        return;
    }
    m_method = hello->method;
    // Charged before the share is examined, so a malformed share, a timeout or a viewer that
    // leaves after reading the Answer still costs an attempt.
    m_access->attemptStarted(socket()->peerAddress());
    m_attemptCounted = true;
    // A method not accepted still gets an answer, from a secret nobody knows, so the viewer
    // learns no more than from a wrong password.
    QByteArray secret = orUnguessable(m_access->secretFor(hello->method).value_or(QByteArray()));
    const QByteArray ownGreeting = m_ownGreeting.encode();
    // Both sides must feed in the same values: the session id is the viewer's nonce followed by
    // the host's, 32 bytes, and the channel identifier ties the result to the key in this host's
    // certificate.
    m_cpace = std::make_unique<Cpace>(Cpace::Role::Responder,
                                      Cpace::Inputs{secret, Cpace::channelIdentifier(m_identity.fingerprint()),
                                                    m_viewerNonce + m_ownGreeting.nonce, ownGreeting});
    sodium_memzero(secret.data(), size_t(secret.size()));
    if (m_cpace->receive(hello->share, m_viewerGreeting) != Cpace::Error::None) {
        fail(Error::Malformed);
        return;
    }
    send(Answer{m_cpace->share(), m_cpace->ownTag()}.encode());
    m_step = Step::Confirm;
    readConfirm();
}

void HostHandshake::readConfirm()
{
    const std::optional<QByteArray> payload = takeMessage();
    if (!payload)
        return;
    const std::optional<Confirm> confirm = Confirm::decode(*payload);
    if (!confirm) {
        fail(Error::Malformed);
        return;
    }
    if (!m_cpace->verifyPeerTag(confirm->tag)) {
        fail(Error::WrongPassword);
        return;
    }
    if (m_access)
        m_access->attemptSucceeded(socket()->peerAddress());
    m_cpace.reset();
    succeed();
}

void HostHandshake::onFailing()
{
    m_cpace.reset();
    // Still false after a refusal, which offerTo() has counted itself, so a viewer told to wait is
    // not counted twice.
    if (m_attemptCounted && m_access) {
        qCInfo(lcSecure, "password check from %s failed", qPrintable(socket()->peerAddress().toString()));
        m_access->attemptFailed();
    }
}
