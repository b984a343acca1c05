/*
 * Decides whether an address may try now, which methods it is offered and which secret its attempt
 * is checked against. A password given for this run takes precedence over the stored one wherever
 * a secret is read. An attempt runs offerTo(), attemptStarted(), secretFor(), then
 * attemptSucceeded() or attemptFailed(); the limiter is charged at the start, while m_refused
 * grows only on a refusal or a reported failure.
 */
#include "HostAccess.h"

#include "SecureLog.h"

HostAccess::HostAccess(const QString &passwordFile, AccessCode code, AttemptLimiter limiter, QObject *parent)
    : QObject(parent)
    , m_stored(passwordFile)
    , m_storedSet(m_stored.isSet())
    , m_code(std::move(code))
    , m_limiter(std::move(limiter))
{
}

void HostAccess::renewCode()
{
    m_code.renew();
    emit codeChanged(m_code.code());
}

PermanentPassword::Error HostAccess::setPassword(const QString &password)
{
    const PermanentPassword::Error error = m_stored.set(password);
    if (error == PermanentPassword::Error::None) {
        // passwordSecret() prefers the run password, so the new stored one would stay hidden if
        // this were kept; on an error the run password stays in force.
        m_runVerifier.reset();
        m_storedSet = true;
        emit passwordChanged();
    }
    return error;
}

PermanentPassword::Error HostAccess::clearPassword()
{
    const PermanentPassword::Error error = m_stored.clear();
    m_runVerifier.reset();
    // Asked again instead of assumed false, as the clear may have failed.
    m_storedSet = m_stored.isSet();
    emit passwordChanged();
    return error;
}

bool HostAccess::setRunPassword(const QString &password)
{
    // Counts code points after composition: an e followed by a combining acute is one, and so is
    // an emoji that takes two UTF-16 units.
    if (password.normalized(QString::NormalizationForm_C).toUcs4().size() < PermanentPassword::kMinimumLength)
        return false;
    m_runVerifier = PermanentPassword::makeVerifier(password);
    emit passwordChanged();
    return m_runVerifier.has_value();
}

bool HostAccess::hasPassword() const
{
    return m_runVerifier || m_storedSet;
}

std::optional<PermanentPassword::LinkSecret> HostAccess::passwordSecret() const
{
    return m_runVerifier ? PermanentPassword::secretOf(*m_runVerifier) : m_stored.linkSecret();
}

HandshakeMessage::Offer HostAccess::offerTo(const QHostAddress &from)
{
    HandshakeMessage::Offer offer;
    if (const auto wait = m_limiter.waitFor(from); wait.count() > 0) {
        qCInfo(lcSecure, "%s must wait %llds before its next attempt", qPrintable(from.toString()),
               qint64(wait.count()));
        offer.status = HandshakeMessage::Offer::Status::Wait;
        offer.waitSeconds = quint32(wait.count());
        countRefused();
        return offer;
    }
    if (const auto secret = passwordSecret())
        offer.password = secret->settings;
    return offer;
}

std::optional<QByteArray> HostAccess::secretFor(HandshakeMessage::Method method) const
{
    switch (method) {
    case HandshakeMessage::Method::AccessCode:
        return AccessCode::normalized(m_code.code()).toUtf8();
    case HandshakeMessage::Method::Password:
        if (const auto secret = passwordSecret())
            return secret->key;
        return std::nullopt;
    }
    return std::nullopt;
}

void HostAccess::attemptStarted(const QHostAddress &from)
{
    m_limiter.recordFailure(from);
}

void HostAccess::attemptFailed()
{
    // The limiter was already charged in attemptStarted(); telling it again would count one
    // attempt twice.
    countRefused();
}

void HostAccess::attemptSucceeded(const QHostAddress &from)
{
    m_limiter.recordSuccess(from);
}

void HostAccess::countRefused()
{
    ++m_refused;
    emit refusedAttemptsChanged(m_refused);
}
