#pragma once

#include <QString>
#include <QtGlobal>

#include <type_traits>
#include <utility>
#include <variant>

// What a service operation answers: a value, or a failure. Operations that reach the network,
// the disk or the platform answer with one of these and never throw, so a caller looks at the
// result and nothing else.
//
// The message travels with either outcome. The account operations put the Chinese text a page
// shows there ("登录成功", the backend's reason, "网络错误: …"); operations without a user text
// leave it empty or give the failure's description for the log.
//
// ServiceResult<> is for operations that answer with nothing but their outcome.
template<typename T = std::monostate>
class ServiceResult
{
    // A failure keeps a default value so that reading it by mistake is harmless.
    static_assert(std::is_default_constructible_v<T>);

public:
    // A failure without a message; QCoro's waitFor() needs a result to assign to.
    ServiceResult() = default;

    static ServiceResult success(T value = T(), QString message = {})
    {
        return ServiceResult(true, std::move(value), std::move(message));
    }

    static ServiceResult failure(QString message = {}) { return ServiceResult(false, T(), std::move(message)); }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }

    // The value of a success.
    const T &value() const
    {
        Q_ASSERT(m_ok);
        return m_value;
    }

    // The value of a success, `fallback` after a failure.
    T valueOr(T fallback) const { return m_ok ? m_value : std::move(fallback); }

    const QString &message() const { return m_message; }

private:
    ServiceResult(bool ok, T value, QString message)
        : m_ok(ok)
        , m_value(std::move(value))
        , m_message(std::move(message))
    {
    }

    bool m_ok = false;
    T m_value{};
    QString m_message;
};
