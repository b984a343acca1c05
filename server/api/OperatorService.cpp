/*
 * Answers two fixed paths by calling the reply callback once, before handle() returns. The path is
 * checked before the method, so a POST to an unknown path gets 404 and a POST to /metrics gets
 * 405. Both answers consult the store, but a StoreError is caught and logged here: it turns the
 * health answer into 503, while metrics still go out.
 */
#include "OperatorService.h"

#include "ServerLogging.h"
#include "ServerMetrics.h"
#include "store/Store.h"

#include <QDateTime>

OperatorService::OperatorService(Store &store, int onlineWindowSeconds)
    : m_store(store)
    , m_onlineWindowSeconds(onlineWindowSeconds)
{
}

qint64 OperatorService::bodyLimit(const QByteArray &)
{
    // Used as a RequestMeter limit, 0 still admits "Content-Length: 0"; a declared length of 1 is
    // refused.
    return 0;
}

void OperatorService::handle(const ApiRequest &request, const Reply &reply)
{
    const bool health = request.path == QLatin1String("/healthz");
    if (!health && request.path != QLatin1String("/metrics"))
        return reply(ApiResponse::text(404, "not found\n"));
    if (request.method != "GET")
        return reply(ApiResponse::text(405, "method not allowed\n"));
    reply(health ? this->health() : metrics());
}

ApiResponse OperatorService::health()
{
    try {
        m_store.ping();
        return ApiResponse::text(200, "ok\n");
    } catch (const StoreError &e) {
        qCWarning(lcServer, "health check: the database does not answer: %s", e.what());
        return ApiResponse::text(503, "database unavailable\n");
    }
}

ApiResponse OperatorService::metrics()
{
    std::optional<qint64> online;
    try {
        // On failure the optional stays empty, so exposition() is told the count is unknown rather
        // than zero.
        online = m_store.devicesSeenSince(QDateTime::currentSecsSinceEpoch() - m_onlineWindowSeconds);
    } catch (const StoreError &e) {
        qCWarning(lcServer, "metrics: online devices not counted: %s", e.what());
    }
    return ApiResponse::text(200, ServerMetrics::instance().exposition(online));
}
