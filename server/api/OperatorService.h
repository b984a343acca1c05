#pragma once

#include "ApiTypes.h"

#include <functional>

class Store;

// What an operator's monitoring asks, on a listener of its own apart from the API:
// GET /healthz (200 "ok" when the database answers, 503 with the reason when it does not) and
// GET /metrics (ServerMetrics in the Prometheus text format).
class OperatorService
{
public:
    using Reply = std::function<void(const ApiResponse &)>;

    OperatorService(Store &store, int onlineWindowSeconds);

    void handle(const ApiRequest &request, const Reply &reply);

    // Neither endpoint takes a body.
    static qint64 bodyLimit(const QByteArray &path);

private:
    ApiResponse health();
    ApiResponse metrics();

    Store &m_store;
    int m_onlineWindowSeconds;
};
