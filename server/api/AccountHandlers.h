#pragma once

#include "ApiContext.h"
#include "ApiTypes.h"
#include "RateLimiter.h"

#include <QHash>
#include <QSet>

#include <functional>

class JsonBody;
class QObject;
class QThreadPool;
struct UserRecord;

// Registration and sign-in: both answer {"token", "user"}. Password hashing is slow on purpose
// (argon2id), so it runs on a worker pool while the event loop keeps serving other requests;
// the database is only touched on the loop's thread.
class AccountHandlers
{
public:
    using Reply = std::function<void(const ApiResponse &)>;

    // owner: continuations run on its thread and are dropped when it is destroyed. Sign-ins
    // hash on loginPool, registrations on registrationPool.
    AccountHandlers(ApiContext context, QObject *owner, QThreadPool *loginPool, QThreadPool *registrationPool);

    void registerUser(const ApiRequest &request, JsonBody &body, Reply reply);
    void login(const ApiRequest &request, JsonBody &body, qint64 now, Reply reply);

    // The user record as sign-in returns it.
    QJsonObject userJson(const UserRecord &user);

    // Hashing jobs waiting or running, at most; beyond it requests are refused as "busy".
    static constexpr int maxPendingHashes = 64;
    static constexpr int maxPendingPerAddress = 8;
    static constexpr int maxPendingRegistrations = 16;

private:
    ApiResponse signedIn(const UserRecord &user, qint64 now);
    QString usernameProblem(const QString &username) const;
    std::optional<ApiResponse> admit(const QString &account, const QString &address, bool registration);
    void release(const QString &account, const QString &address, bool registration);
    // Whether an existing name looks like this one (same confusable skeleton).
    bool looksTaken(const QString &nameKey);
    ApiResponse finishLogin(const ApiRequest &request, const std::optional<UserRecord> &user,
                            const QString &throttleKey, bool valid);

    ApiContext m_context;
    QObject *m_owner;
    QThreadPool *m_loginPool;
    QThreadPool *m_registrationPool;
    RateLimiter m_registrations;
    QString m_decoyHash;                 // verified against when the account does not exist
    QHash<QString, QString> m_skeletons; // username key -> skeleton, filled as needed
    QSet<QString> m_accountsInFlight;
    QHash<QString, int> m_addressesInFlight;
    int m_inFlight = 0;
    int m_registrationsInFlight = 0;
};
