#pragma once

#include "ServiceResult.h"

#include <QByteArray>
#include <QCoroTask>

#include <memory>
#include <optional>

// Keeps the bearer token out of the session file in clear text, with the platform's per-user
// protection. One implementation per platform, chosen by the build.
class TokenProtector
{
public:
    virtual ~TokenProtector() = default;

    // The protected form of `plain`, or a failure with the error's description when no key
    // could be had or the platform refused.
    virtual QCoro::Task<ServiceResult<QByteArray>> protect(QByteArray plain) = 0;

    // The token back, or nothing when `sealed` was not protected for this user on this machine:
    // an answer, not a failure, since a session file may hold the token in clear text.
    virtual QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray sealed) = 0;

    static std::unique_ptr<TokenProtector> create();
};
