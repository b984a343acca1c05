/*
 * Fetches a relay ticket in one backend call and turns each way it can go wrong into a failed
 * result, so that a caller sees either a complete ticket or a message.
 */
#include "RelayTicket.h"

#include "AuthService.h"
#include "BackendRequest.h"

#include <QPointer>
#include <QUrl>

#include <chrono>
#include <exception>

namespace {
constexpr std::chrono::seconds kRequestLimit{10};
}

QCoro::Task<ServiceResult<RelayTicket>> RelayTicket::request(AuthService *auth, QString deviceId)
{
    using Result = ServiceResult<RelayTicket>;
    if (!auth || !auth->token() || deviceId.isEmpty())
        co_return Result::failure(QStringLiteral("未登录"));
    // Percent-encoded so that a slash or question mark in the id stays within its path segment.
    const QString url = auth->serverUrl()
        + QStringLiteral("/api/v1/devices/%1/relay").arg(QString::fromLatin1(QUrl::toPercentEncoding(deviceId)));
    try {
        // The auth object is read only up to this wait, not after it; url and deviceId live in the
        // coroutine itself.
        const tarvo::OrderedJson envelope = co_await tarvo::callBackend(url, auth->token(), QByteArray("{}"),
                                                                        kRequestLimit);
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure(tarvo::failureMessage(envelope).value_or(QStringLiteral("中继不可用")));
        const tarvo::OrderedJson &data = tarvo::dataObject(envelope);
        RelayTicket ticket;
        ticket.relayHost = tarvo::optionalText(data, "relay_host").value_or(QString());
        ticket.key = tarvo::optionalText(data, "key").value_or(QString()).toLatin1();
        // A missing port reads as 0 and is turned down below. The range is checked while it is
        // still an int: 65536 narrowed to quint16 would become 0.
        const int port = data.value("relay_port", 0);
        if (ticket.relayHost.isEmpty() || ticket.key.isEmpty() || port <= 0 || port > 65535)
            co_return Result::failure(QStringLiteral("中继不可用"));
        ticket.relayPort = quint16(port);
        co_return Result::success(ticket);
    } catch (const std::exception &error) {
        co_return Result::failure(QStringLiteral("网络错误: %1").arg(QString::fromUtf8(error.what())));
    }
}
