#pragma once

#include "AccessCode.h"
#include "AttemptLimiter.h"
#include "HandshakeMessage.h"
#include "PermanentPassword.h"

#include <QHostAddress>
#include <QObject>

#include <optional>

// Who may enter a sharing host: the one-time access code, the permanent password (stored, or
// given for this run only) and the back-off on failed attempts. The password check asks it
// what to offer a viewer and which secret to check a share against, and reports each attempt.
class HostAccess : public QObject
{
    Q_OBJECT

public:
    // `passwordFile` keeps the permanent password's verifier.
    explicit HostAccess(const QString &passwordFile, AccessCode code = AccessCode(),
                        AttemptLimiter limiter = AttemptLimiter(), QObject *parent = nullptr);

    QString code() const { return m_code.code(); }
    void renewCode();

    // Stores a new permanent password, replacing the one given for this run too.
    PermanentPassword::Error setPassword(const QString &password);
    PermanentPassword::Error clearPassword();
    // Accepts `password` for this run without storing it; false when it is too short.
    bool setRunPassword(const QString &password);
    bool hasPassword() const;
    PermanentPassword::Error passwordFileError() const { return m_stored.fileError(); }

    // Failed password checks and attempts refused while backing off, since this object was made.
    int refusedAttempts() const { return m_refused; }

    // Ready with the accepted methods, or Wait while `from` must back off (counted as refused).
    HandshakeMessage::Offer offerTo(const QHostAddress &from);
    // The password check's secret for `method`; nothing when that method is not accepted.
    std::optional<QByteArray> secretFor(HandshakeMessage::Method method) const;

    // A check began: it counts as failed until attemptSucceeded().
    void attemptStarted(const QHostAddress &from);
    void attemptFailed();
    void attemptSucceeded(const QHostAddress &from);

signals:
    void codeChanged(const QString &code);
    void passwordChanged();
    void refusedAttemptsChanged(int count);

private:
    std::optional<PermanentPassword::LinkSecret> passwordSecret() const;
    void countRefused();

    PermanentPassword m_stored;
    std::optional<QByteArray> m_runVerifier;
    // Whether a stored password is set, known without reading its file on every question.
    bool m_storedSet;
    AccessCode m_code;
    AttemptLimiter m_limiter;
    int m_refused = 0;
};
