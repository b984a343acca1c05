#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class Store;

// Issues bearer tokens and resolves the "Authorization" header back to an account.
class Authenticator
{
public:
    Authenticator(Store &store, int lifetimeDays);

    QString issue(qint64 userId, qint64 now);
    // The account of a "Bearer <token>" header whose token is known and not expired.
    std::optional<qint64> userFor(const QByteArray &authorization, qint64 now);

private:
    Store &m_store;
    qint64 m_lifetimeSeconds;
};
