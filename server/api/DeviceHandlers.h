#pragma once

#include "ApiContext.h"
#include "ApiTypes.h"

#include <optional>

class JsonBody;
struct DeviceRecord;

// The account's devices: list, bind, presence and preview.
class DeviceHandlers
{
public:
    explicit DeviceHandlers(ApiContext context);

    ApiResponse list(qint64 userId, qint64 now);
    ApiResponse bind(qint64 userId, JsonBody &body, qint64 now);
    ApiResponse heartbeat(qint64 userId, JsonBody &body, qint64 now);
    ApiResponse upload(qint64 userId, JsonBody &body, qint64 now);

    // The device named by a text id, when it exists and belongs to the account. Another
    // account's device is answered exactly like a missing one.
    std::optional<DeviceRecord> owned(qint64 userId, const QString &deviceId);

private:
    ApiContext m_context;
};
