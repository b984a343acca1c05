#include "ApiService.h"

#include "JsonBody.h"
#include "store/Store.h"
#include "ServerLogging.h"
#include "ServerMetrics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

constexpr qint64 uploadBodyLimit = 4 * 1024 * 1024;
constexpr qint64 smallBodyLimit = 16 * 1024;

const QString uploadPath = QStringLiteral("/api/v1/frame/upload");

// POST /api/v1/devices/{device_id}/relay; the id is captured.
const QRegularExpression relayPath(QStringLiteral("^/api/v1/devices/([^/]+)/relay$"));
const QString relayRoute = QStringLiteral("/api/v1/devices/{device_id}/relay");
// Every path that is no route counts as this one, so that scanners cannot add labels.
const QString unknownRoute = QStringLiteral("other");

} // namespace

ApiService::ApiService(Store &store, const ServerConfig &config, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_config(config)
    , m_auth(store, config.tokenLifetimeDays)
    , m_throttle(config.accountFailureLimit, config.addressFailureLimit, config.failureWindowMinutes * 60,
                 config.lockoutMinutes * 60)
    , m_accounts(ApiContext{store, m_auth, m_throttle, m_config}, this, &m_hashing, &m_registering)
    , m_devices(ApiContext{store, m_auth, m_throttle, m_config})
    , m_sessions(ApiContext{store, m_auth, m_throttle, m_config}, m_devices)
{
    // Each argon2id job holds 64 MiB while it runs: no more jobs at once than cores.
    m_hashing.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    // New accounts hash on their own, smaller pool, so that a burst of registrations never
    // queues in front of sign-ins.
    m_registering.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
}

qint64 ApiService::bodyLimit(const QByteArray &path)
{
    return path == uploadPath.toLatin1() ? uploadBodyLimit : smallBodyLimit;
}

void ApiService::handle(const ApiRequest &request, const Reply &reply)
{
    QElapsedTimer clock;
    clock.start();
    const QString route = routeOf(request.path);
    serve(request, [reply, route, clock](const ApiResponse &response) {
        ServerMetrics::instance().countRequest(route, response.httpStatus, double(clock.nsecsElapsed()) / 1e9);
        reply(response);
    });
}

const QHash<QString, std::pair<ApiService::Endpoint, QByteArray>> &ApiService::routes()
{
    static const QHash<QString, std::pair<Endpoint, QByteArray>> table = {
        {QStringLiteral("/api/v1/register"), {Endpoint::Register, "POST"}},
        {QStringLiteral("/api/v1/login"), {Endpoint::Login, "POST"}},
        {QStringLiteral("/api/v1/devices"), {Endpoint::Devices, "GET"}},
        {QStringLiteral("/api/v1/device/bind"), {Endpoint::Bind, "POST"}},
        {QStringLiteral("/api/v1/device/heartbeat"), {Endpoint::Heartbeat, "POST"}},
        {uploadPath, {Endpoint::Upload, "POST"}},
        {QStringLiteral("/api/v1/session/start"), {Endpoint::SessionStart, "POST"}},
        {QStringLiteral("/api/v1/session/end"), {Endpoint::SessionEnd, "POST"}},
    };
    return table;
}

QString ApiService::routeOf(const QString &path)
{
    if (routes().contains(path))
        return path;
    return relayPath.match(path).hasMatch() ? relayRoute : unknownRoute;
}

void ApiService::serve(const ApiRequest &request, const Reply &reply)
{
    std::pair<Endpoint, QByteArray> route;
    if (const auto exact = routes().constFind(request.path); exact != routes().cend())
        route = *exact;
    else if (relayPath.match(request.path).hasMatch())
        route = {Endpoint::Relay, "POST"};
    else
        return reply(ApiResponse::failure(404, QStringLiteral("接口不存在")));
    if (request.method != route.second)
        return reply(ApiResponse::failure(405, QStringLiteral("请求方法不支持")));
    try {
        dispatch(route.first, request, QDateTime::currentSecsSinceEpoch(), reply);
    } catch (const StoreError &e) {
        qCWarning(lcApi, "%s %s failed in the database: %s", request.method.constData(),
                  qPrintable(printable(request.path)), e.what());
        reply(ApiResponse::failure(500, QStringLiteral("服务器内部错误，请稍后再试")));
    }
}

void ApiService::dispatch(Endpoint endpoint, const ApiRequest &request, qint64 now, const Reply &reply)
{
    std::optional<qint64> user;
    if (endpoint != Endpoint::Register && endpoint != Endpoint::Login) {
        if (request.authorization.isEmpty())
            return reply(ApiResponse::failure(401, QStringLiteral("请先登录")));
        user = m_auth.userFor(request.authorization, now);
        if (!user)
            return reply(ApiResponse::failure(401, QStringLiteral("登录已失效，请重新登录")));
        if (endpoint == Endpoint::Devices)
            return reply(m_devices.list(*user, now));
        if (endpoint == Endpoint::Relay) {
            const QString deviceId = relayPath.match(request.path).captured(1);
            return reply(m_devices.relay(*user, deviceId, m_relayIssuer));
        }
    }

    std::optional<JsonBody> body = JsonBody::parse(request.body);
    if (!body)
        return reply(ApiResponse::failure(400, QStringLiteral("请求格式错误，需要JSON对象")));
    switch (endpoint) {
    case Endpoint::Register:
        return m_accounts.registerUser(request, *body, reply);
    case Endpoint::Login:
        return m_accounts.login(request, *body, now, reply);
    case Endpoint::Bind:
        return reply(m_devices.bind(*user, *body, now, m_secretListener));
    case Endpoint::Heartbeat:
        return reply(m_devices.heartbeat(*user, *body, now));
    case Endpoint::Upload:
        return reply(m_devices.upload(*user, *body, now));
    case Endpoint::SessionStart:
        return reply(m_sessions.start(*user, *body, now));
    case Endpoint::SessionEnd:
        return reply(m_sessions.end(*user, *body, now));
    case Endpoint::Devices:
    case Endpoint::Relay:
        break;
    }
    reply(ApiResponse::failure(404, QStringLiteral("接口不存在")));
}
