#pragma once

#include "api_context.h"
#include "api_types.h"

class JsonBody;
struct UserRecord;

// Registration and sign-in: both answer {"token", "user"}.
class AccountHandlers
{
public:
    explicit AccountHandlers(ApiContext context);

    ApiResponse registerUser(const ApiRequest &request, JsonBody &body, qint64 now);
    ApiResponse login(const ApiRequest &request, JsonBody &body, qint64 now);

    // The user record as sign-in returns it.
    QJsonObject userJson(const UserRecord &user);

private:
    ApiResponse signedIn(const UserRecord &user, qint64 now);
    QString usernameProblem(const QString &username) const;

    ApiContext m_context;
    QString m_decoyHash; // verified against when the account does not exist
};
