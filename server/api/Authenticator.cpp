/*
 * Hands out random tokens and later maps a header back to its account. The store is given only a
 * token's digest, so the text issue() returns cannot be read back from it; userFor() digests what
 * it receives and looks that up.
 */
#include "Authenticator.h"

#include "Credentials.h"
#include "store/Store.h"

namespace {
// Longer than any token we issue; anything bigger is not worth hashing.
constexpr qsizetype maxTokenLength = 256;
} // namespace

Authenticator::Authenticator(Store &store, int lifetimeDays)
    : m_store(store)
    , m_lifetimeSeconds(qint64(lifetimeDays) * 24 * 3600)
{
}

QString Authenticator::issue(qint64 userId, qint64 now)
{
    const QByteArray token = credentials::newToken();
    m_store.addToken(credentials::tokenDigest(token), userId, now, now + m_lifetimeSeconds);
    return QString::fromLatin1(token);
}

std::optional<qint64> Authenticator::userFor(const QByteArray &authorization, qint64 now)
{
    const QByteArray header = authorization.trimmed();
    static const QByteArray scheme("bearer ");
    // The scheme matches in any letter case. The size test comes first and also refuses a header
    // with nothing after the scheme.
    if (header.size() <= scheme.size() || header.left(scheme.size()).toLower() != scheme)
        return std::nullopt;
    const QByteArray token = header.mid(scheme.size()).trimmed();
    if (token.isEmpty() || token.size() > maxTokenLength)
        return std::nullopt;
    return m_store.userForToken(credentials::tokenDigest(token), now);
}
