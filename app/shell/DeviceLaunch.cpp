/*
 * Turns a device id into a target the remote desktop can open, as a chain of account calls in
 * which the first failure ends the chain with a message to show. Sign-in comes first, because the
 * device list and the binding belong to the account.
 */
#include "DeviceLaunch.h"

#include "AuthService.h"
#include "DeviceCard.h"

#include <QJsonObject>

#include <algorithm>

namespace deviceLaunch {

namespace {

QString idOf(const QJsonObject &record)
{
    // Going through QVariant lets an id stored as a JSON string or as a number compare as text.
    return record.value(QStringLiteral("device_id")).toVariant().toString();
}

} // namespace

// The id is taken by value so that it survives each suspension; auth is a plain pointer and must
// outlive the task.
QCoro::Task<ServiceResult<RemoteTarget>> resolve(AuthService *auth, QString hostDeviceId, bool tryDirect)
{
    using Result = ServiceResult<RemoteTarget>;
    if (!auth)
        co_return Result::failure(QStringLiteral("账号服务不可用"));
    if (!auth->isLoggedIn())
        co_await auth->restoreSession();
    if (!auth->isLoggedIn())
        co_return Result::failure(QStringLiteral("请先登录，再按设备 ID 连接"));

    const ServiceResult<QList<QJsonObject>> devices = co_await auth->listDevices();
    if (!devices)
        co_return Result::failure(devices.message());
    const QList<QJsonObject> &records = devices.value();
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&hostDeviceId](const QJsonObject &r) { return idOf(r) == hostDeviceId; });
    if (record == records.end())
        co_return Result::failure(QStringLiteral("当前账号下没有设备 %1").arg(hostDeviceId));
    std::optional<RemoteTarget> target = DeviceCard::reachableTarget(*record);
    if (!target)
        co_return Result::failure(QStringLiteral("设备 %1 不在线或尚未共享屏幕").arg(hostDeviceId));

    // Binding comes last, so an unknown or unreachable device ends the task before this machine is
    // bound.
    const ServiceResult<std::optional<QString>> bound = co_await auth->bindDevice(QStringLiteral("viewer"));
    if (!bound)
        co_return Result::failure(bound.message());
    // A binding that succeeds without an id leaves deviceId empty.
    target->deviceId = bound.value().value_or(QString());
    target->tryDirect = tryDirect;
    co_return Result::success(*target);
}

} // namespace deviceLaunch
