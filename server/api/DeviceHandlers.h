#pragma once

#include "ApiContext.h"
#include "ApiTypes.h"

#include <optional>

class DeviceSecretListener;
class JsonBody;
class RelayIssuer;
struct DeviceRecord;

// The account's devices: list, bind, presence, preview and relay keys.
class DeviceHandlers
{
public:
    explicit DeviceHandlers(ApiContext context);

    ApiResponse list(qint64 userId, qint64 now);
    // Every successful bind gives the device a fresh rendezvous secret, told to `listener`.
    ApiResponse bind(qint64 userId, JsonBody &body, qint64 now, DeviceSecretListener *listener);
    ApiResponse heartbeat(qint64 userId, JsonBody &body, qint64 now);
    ApiResponse upload(qint64 userId, JsonBody &body, qint64 now);
    // A relay key for one of the account's devices, sent to the device over the rendezvous
    // service; issuer is null when the server runs without rendezvous or relay.
    ApiResponse relay(qint64 userId, const QString &deviceId, RelayIssuer *issuer);

    // The device named by a text id, when it exists and belongs to the account. Another
    // account's device is answered exactly like a missing one.
    std::optional<DeviceRecord> owned(qint64 userId, const QString &deviceId);

private:
    // Stores a fresh secret for the device and answers the bind with it.
    ApiResponse issueSecret(qint64 deviceId, DeviceSecretListener *listener);

    ApiContext m_context;
};
