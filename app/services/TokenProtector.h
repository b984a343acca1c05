#pragma once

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

    // The protected form of `plain`; throws std::runtime_error when it cannot be made.
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;

    // The token back, or nothing when `sealed` was not protected for this user on this machine.
    virtual QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray sealed) = 0;

    static std::unique_ptr<TokenProtector> create();
};
