/*
 * Turns JSON bodies into session records for the user id the caller passes in. Both handlers work
 * in the same order: read the fields, check ranges, check ownership, and only then call
 * startSession() or endSession(), so a refused request starts or ends nothing.
 */
#include "SessionHandlers.h"

#include "DeviceHandlers.h"
#include "JsonBody.h"
#include "store/Store.h"

namespace {
constexpr int maxDeviceIdLength = 20;
constexpr qint64 maxQualityLevel = 10;
constexpr qint64 maxStatus = 99;
} // namespace

SessionHandlers::SessionHandlers(ApiContext context, DeviceHandlers &devices)
    : m_context(context)
    , m_devices(devices)
{
}

ApiResponse SessionHandlers::start(qint64 userId, JsonBody &body, qint64 now)
{
    QString controlId;
    QString targetId;
    bool isRelay = false;
    qint64 quality = 0;
    // Reading stops at the first field that fails, and body.error() then supplies the message.
    if (!body.text("control_device_id", &controlId, maxDeviceIdLength)
        || !body.text("target_device_id", &targetId, maxDeviceIdLength) || !body.flag("is_relay", &isRelay)
        || !body.integer("quality_level", &quality))
        return ApiResponse::failure(400, body.error());
    // Checked while still 64 bits wide: 10 passes and 11 is refused, so the cast to int below
    // cannot change the value.
    if (quality < 0 || quality > maxQualityLevel)
        return ApiResponse::failure(400, QStringLiteral("参数超出范围: quality_level"));

    SessionRecord session;
    session.userId = userId;
    const auto control = m_devices.owned(userId, controlId);
    if (!control)
        return ApiResponse::failure(404, QStringLiteral("设备不存在"));
    // The id comes from the record that owned() returned, not from the text the client sent.
    session.controlDeviceId = control->id;
    // The viewer may not know which device it reached (a bare address): "" is allowed.
    if (!targetId.isEmpty()) {
        const auto target = m_devices.owned(userId, targetId);
        if (!target)
            return ApiResponse::failure(404, QStringLiteral("目标设备不存在"));
        session.targetDeviceId = target->id;
    }
    // With an empty target, targetDeviceId still has its default value here.
    const qint64 id = m_context.store.startSession(session, isRelay, int(quality), now);
    return ApiResponse::success({{QStringLiteral("session_id"), id}});
}

ApiResponse SessionHandlers::end(qint64 userId, JsonBody &body, qint64 now)
{
    qint64 sessionId = 0;
    qint64 status = 0;
    if (!body.integer("session_id", &sessionId) || !body.integer("status", &status))
        return ApiResponse::failure(400, body.error());
    if (status < 0 || status > maxStatus)
        return ApiResponse::failure(400, QStringLiteral("参数超出范围: status"));
    // Ids of zero or below are not looked up; they end in the same 404 as an unknown id.
    const auto session = sessionId > 0 ? m_context.store.sessionById(sessionId) : std::nullopt;
    // Another user's session is answered like a missing one, so the reply does not reveal which
    // ids exist.
    if (!session || session->userId != userId)
        return ApiResponse::failure(404, QStringLiteral("会话不存在"));
    // Ending twice is harmless (a retry after a lost answer): the first outcome is kept.
    if (!session->status)
        m_context.store.endSession(session->id, int(status), now);
    return ApiResponse::success({});
}
