#pragma once

#include "HostIdentity.h"
#include "PeerHandshake.h"

#include <QPointer>

#include <memory>

class Cpace;
class HostAccess;

// The host's side of a new connection: its greeting first, TLS as the server with the host's
// certificate, the viewer's greeting, then the offer and the password check against `access`. When
// `status` is not Ready the viewer is told so and nothing more happens. Every check that
// reaches the viewer's share counts as an attempt, failed unless the viewer's tag proves it.
class HostHandshake : public PeerHandshake
{
    Q_OBJECT

public:
    HostHandshake(const HostIdentity &identity, HostAccess *access,
                  HandshakeMessage::Offer::Status status = HandshakeMessage::Offer::Status::Ready,
                  QObject *parent = nullptr);
    ~HostHandshake() override;

    // Which secret the viewer proved, once succeeded.
    HandshakeMessage::Method method() const { return m_method; }

protected:
    void begin() override;
    void onReadable() override;
    void onEncrypted() override;
    void onFailing() override;

private:
    enum class Step { Tls, Greeting, Hello, Confirm };

    void readGreeting();
    void offer();
    void readHello();
    void readConfirm();
    void refuse(const HandshakeMessage::Offer &offer);

    HostIdentity m_identity;
    QPointer<HostAccess> m_access;
    const HandshakeMessage::Offer::Status m_status;
    Step m_step = Step::Tls;
    PeerGreeting m_ownGreeting;
    QByteArray m_viewerGreeting;
    QByteArray m_viewerNonce;
    std::unique_ptr<Cpace> m_cpace;
    HandshakeMessage::Method m_method = HandshakeMessage::Method::AccessCode;
    bool m_attemptCounted = false;
};
