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
    // Answers whether a client of the account is watching, so that the host knows whether a
    // preview is wanted.
    ApiResponse heartbeat(qint64 userId, JsonBody &body, qint64 now);
    // Keeps the preview only while a client of the account is watching; answers which.
    ApiResponse upload(qint64 userId, JsonBody &body, qint64 now);
    // The latest preview as image/jpeg with its ETag, 304 when `ifNoneMatch` names it, 404
    // when there is none. A device gone offline has none: its preview is deleted here.
    ApiResponse preview(qint64 userId, const QString &deviceId, const QByteArray &ifNoneMatch, qint64 now);
    ApiResponse deletePreview(qint64 userId, const QString &deviceId);
    // A client of the account is looking at its devices, for watchSeconds from now.
    ApiResponse watching(qint64 userId, qint64 now);
    // A relay key for one of the account's devices, sent to the device over the rendezvous
    // service; issuer is null when the server runs without rendezvous or relay.
    ApiResponse relay(qint64 userId, const QString &deviceId, RelayIssuer *issuer);

    // The device named by a text id, when it exists and belongs to the account. Another
    // account's device is answered exactly like a missing one.
    std::optional<DeviceRecord> owned(qint64 userId, const QString &deviceId);

private:
    // Stores a fresh secret for the device and answers the bind with it.
    ApiResponse issueSecret(qint64 deviceId, DeviceSecretListener *listener);
    bool isWatched(qint64 userId, qint64 now);
    bool isOnline(const DeviceRecord &device, qint64 now) const;

    ApiContext m_context;
};
