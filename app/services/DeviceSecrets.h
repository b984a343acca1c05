#pragma once

#include "ServiceResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class TokenProtector;

// The rendezvous secrets the backend issues at bind, one per device id, kept in
// device-secrets.json in the data directory ({"<device id>": "<Base64 of the sealed secret>"}),
// each sealed with the same per-user protection as the session token. The protector must
// outlive the call.
namespace deviceSecrets {

// Stores (or replaces) the device's secret; a failure carries the error's description.
QCoro::Task<ServiceResult<>> save(TokenProtector &protector, QString deviceId, QByteArray secret);

// The device's secret; nothing when none is stored, or when it cannot be read or unsealed here.
QCoro::Task<std::optional<QByteArray>> load(TokenProtector &protector, QString deviceId);

} // namespace deviceSecrets
