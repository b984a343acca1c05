/*
 * Runs the viewer's half of the handshake as a state machine over m_step: greeting, TLS, offer, an
 * optional key derivation, answer. onReadable() hands incoming data to the reader of the current
 * step, which returns and waits for the next call while its message is incomplete. Steps that end
 * without new data, such as TLS setup and key derivation, call the next reader themselves. The
 * greetings, nonces and fingerprint gathered on the way go into the Cpace exchange, so its proofs
 * cover this connection as well as the password.
 */
#include "ViewerHandshake.h"

#include "AccessCode.h"
#include "Cpace.h"
#include "HostIdentity.h"
#include "PermanentPassword.h"

#include <QFutureWatcher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtConcurrent>

#include <sodium.h>

using namespace HandshakeMessage;

ViewerHandshake::ViewerHandshake(const Inputs &inputs, QObject *parent)
    : PeerHandshake(parent)
    , m_inputs(inputs)
    , m_ownGreeting(PeerGreeting::fresh(PeerGreeting::Role::Viewer))
{
}

// Defined here because unique_ptr needs the complete Cpace type, which the header only declares.
ViewerHandshake::~ViewerHandshake() = default;

bool ViewerHandshake::looksLikeAccessCode(const QString &password)
{
    const QString code = AccessCode::normalized(password);
    if (code.size() != AccessCode::kLength)
        return false;
    // Only the form counts: a permanent password of this length and alphabet is also sent as an
    // access code.
    return std::all_of(code.begin(), code.end(), [](QChar c) { return AccessCode::alphabet.contains(c); });
}

void ViewerHandshake::onReadable()
{
    switch (m_step) {
    case Step::Greeting:
        readGreeting();
        return;
    case Step::Offer:
        readOffer();
        return;
    case Step::Answer:
        readAnswer();
        return;
    // Bytes that arrive now stay in the socket; onEncrypted() and sendHello() read them once the
    // step has moved on.
    case Step::Tls:
    case Step::Deriving:
        return;
    }
}

void ViewerHandshake::readGreeting()
{
    const std::optional<PeerGreeting> greeting = takeGreeting(PeerGreeting::Role::Host);
    if (!greeting)
        return;
    // Kept for readAnswer(), where it goes into the key exchange along with the host's share.
    m_hostGreeting = greeting->encode();
    m_hostNonce = greeting->nonce;
    m_step = Step::Tls;
    QSslConfiguration tls = tlsConfiguration();
    // The certificate is self-signed: it is checked against the pinned fingerprint instead.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket()->setSslConfiguration(tls);
    socket()->startClientEncryption();
}

void ViewerHandshake::onEncrypted()
{
    m_seenFingerprint = HostIdentity::fingerprintOf(socket()->peerCertificate());
    if (m_seenFingerprint.isEmpty()) {
        fail(Error::TlsFailed);
        return;
    }
    // Ends before our greeting is sent; m_seenFingerprint is already set, so the owner can show it
    // to the user.
    if (m_inputs.hostFingerprint.isEmpty()) {
        fail(Error::UnknownHost);
        return;
    }
    // sodium_memcmp() reads the same count from both buffers, so the sizes must match first.
    if (m_inputs.hostFingerprint.size() != m_seenFingerprint.size()
        || sodium_memcmp(m_seenFingerprint.constData(), m_inputs.hostFingerprint.constData(),
                         size_t(m_seenFingerprint.size()))
            != 0) {
        fail(Error::HostChanged);
        return;
    }
    socket()->write(m_ownGreeting.encode());
    m_step = Step::Offer;
    // Data already buffered brings no further signal, so try at once.
    readOffer();
}

void ViewerHandshake::readOffer()
{
    const std::optional<QByteArray> payload = takeMessage();
    if (!payload)
        return;
    const std::optional<Offer> offer = Offer::decode(*payload);
    if (!offer) {
        fail(Error::Malformed);
        return;
    }
    switch (offer->status) {
    case Offer::Status::Wait:
        // Set before fail(), so that waitSeconds() is right when the failure is reported.
        m_waitSeconds = offer->waitSeconds;
        fail(Error::TooManyAttempts);
        return;
    case Offer::Status::AccessOff:
        fail(Error::AccessOff);
        return;
    case Offer::Status::Full:
        fail(Error::HostFull);
        return;
    case Offer::Status::Ready:
        break;
    }
    // Asked only after the status, so a host that takes no viewer now is reported as such even
    // without a password.
    if (m_inputs.password.isEmpty()) {
        fail(Error::PasswordNeeded);
        return;
    }
    if (looksLikeAccessCode(m_inputs.password)) {
        m_method = Method::AccessCode;
        sendHello(AccessCode::normalized(m_inputs.password).toUtf8());
        return;
    }
    m_method = Method::Password;
    if (!offer->password) {
        sendHello({}); // not accepted: the check fails like a wrong password
        return;
    }
    // Argon2id takes a good part of a second: off the event loop.
    m_step = Step::Deriving;
    auto *watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QByteArray>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        // The deadline or a closed connection may have ended the handshake while the hash was
        // running, as a running task cannot be cancelled.
        if (isDone())
            return;
        const std::optional<QByteArray> key = watcher->result();
        if (!key) {
            fail(Error::Malformed);
            return;
        }
        sendHello(*key);
    });
    // Set after connecting, so a quick finish is not missed. The task works on copies of its
    // arguments and does not touch this object.
    watcher->setFuture(QtConcurrent::run(PermanentPassword::deriveKey, m_inputs.password, *offer->password));
}

void ViewerHandshake::sendHello(QByteArray secret)
{
    secret = orUnguessable(std::move(secret));
    // The order of the nonces, viewer's first, is part of the protocol: with another order on one
    // side the tags differ even for the right password.
    m_cpace = std::make_unique<Cpace>(Cpace::Role::Initiator,
                                      Cpace::Inputs{secret, Cpace::channelIdentifier(m_seenFingerprint),
                                                    m_ownGreeting.nonce + m_hostNonce, m_ownGreeting.encode()});
    sodium_memzero(secret.data(), size_t(secret.size()));
    send(Hello{m_method, m_cpace->share()}.encode());
    m_step = Step::Answer;
    readAnswer();
}

void ViewerHandshake::readAnswer()
{
    const std::optional<QByteArray> payload = takeMessage();
    if (!payload)
        return;
    const std::optional<Answer> answer = Answer::decode(*payload);
    // The share has to be taken in before the tag can be checked.
    if (!answer || m_cpace->receive(answer->share, m_hostGreeting) != Cpace::Error::None) {
        fail(Error::Malformed);
        return;
    }
    // The host proves itself first: without a valid tag it gets no Confirm from us.
    if (!m_cpace->verifyPeerTag(answer->tag)) {
        fail(Error::WrongPassword);
        return;
    }
    send(Confirm{m_cpace->ownTag()}.encode());
    m_cpace.reset();
    succeed();
}

// Drops the exchange's state as soon as the handshake fails, not when this object is destroyed;
// there may be none yet.
void ViewerHandshake::onFailing()
{
    m_cpace.reset();
}
