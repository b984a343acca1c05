#pragma once

#include "PeerHandshake.h"

#include <QString>

#include <memory>

class Cpace;

// The viewer's side of a new connection: waits for the host's greeting, goes on only with a
// host of its own version, sets up TLS as the client and checks the host's certificate against
// the fingerprint it expects (never against any certificate authority), sends its greeting,
// then proves the password and checks the host's proof. A host whose fingerprint is not known yet ends it with
// UnknownHost before the password is used, so the user can decide first.
class ViewerHandshake : public PeerHandshake
{
    Q_OBJECT

public:
    struct Inputs
    {
        QString password;           // the access code or the permanent password; may be empty
        QByteArray hostFingerprint; // the one the host must show; empty when not known yet
    };

    explicit ViewerHandshake(const Inputs &inputs, QObject *parent = nullptr);
    ~ViewerHandshake() override;

    // The fingerprint of the certificate the host showed; empty before TLS.
    QByteArray seenFingerprint() const { return m_seenFingerprint; }
    // With TooManyAttempts: how long the host wants the viewer to wait.
    quint32 waitSeconds() const { return m_waitSeconds; }

    // Whether `password` is typed like an access code rather than a permanent password.
    static bool looksLikeAccessCode(const QString &password);

protected:
    void begin() override { }
    void onReadable() override;
    void onEncrypted() override;
    void onFailing() override;

private:
    enum class Step { Greeting, Tls, Offer, Deriving, Answer };

    void readGreeting();
    void readOffer();
    void readAnswer();
    void sendHello(QByteArray secret);

    Inputs m_inputs;
    Step m_step = Step::Greeting;
    PeerGreeting m_ownGreeting;
    QByteArray m_hostGreeting;
    QByteArray m_hostNonce;
    QByteArray m_seenFingerprint;
    quint32 m_waitSeconds = 0;
    HandshakeMessage::Method m_method = HandshakeMessage::Method::AccessCode;
    std::unique_ptr<Cpace> m_cpace;
};
