/*
 * Takes a parsed API request to its handler and passes the answer back through a callback.
 * handle() wraps the callback with metrics, serve() resolves path and method to an endpoint, and
 * dispatch() checks the token, reads the JSON body where one is needed and calls the account,
 * device or session handlers. Register and login may answer after handle() has returned, the
 * others answer before it does. A timer also clears out the previews of offline devices.
 */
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

// Shared by the route table and bodyLimit(), so that the larger limit stays tied to the upload
// route.
const QString uploadPath = QStringLiteral("/api/v1/frame/upload");

// /api/v1/devices/{device_id}/relay and …/preview; the id and the last part are captured.
const QRegularExpression devicePath(QStringLiteral("^/api/v1/devices/([^/]+)/(relay|preview)$"));
// How often the previews of devices gone offline are looked for.
constexpr int previewSweepMs = 30000;
// Every path that is no route counts as this one, so that scanners cannot add labels.
const QString unknownRoute = QStringLiteral("other");

} // namespace

// Failure window and lockout are configured in minutes and handed to the throttle in seconds, so
// 15 becomes 900. With 8 cores the pools get 8 and 4 threads; with one core the half rounds down
// to 0, and std::max keeps one thread so that registrations still run.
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
    connect(&m_previewSweep, &QTimer::timeout, this, &ApiService::sweepPreviews);
    m_previewSweep.start(previewSweepMs);
}

void ApiService::sweepPreviews()
{
    // Previews are judged against now minus the online window: at time 1000 with a window of 60,
    // the cutoff is 940. The exception is caught here because it must not escape from a slot into
    // the Qt event loop; the next tick tries again.
    try {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (const int gone = m_store.deleteStalePreviews(now - m_config.onlineWindowSeconds))
            qCDebug(lcDevice, "%d previews of devices gone offline deleted", gone);
    } catch (const StoreError &e) {
        qCWarning(lcApi, "preview sweep failed: %s", e.what());
    }
}

// Needs just the path, and unknown paths get the small limit: 16384 bytes against 4194304 for
// uploads.
qint64 ApiService::bodyLimit(const QByteArray &path)
{
    return path == uploadPath.toLatin1() ? uploadBodyLimit : smallBodyLimit;
}

// The lambda holds copies of the callback, the route and the started clock, because a sign-in may
// reply long after this function has returned. The measured time therefore includes waiting and
// hashing, in seconds: 2500000 ns are recorded as 0.0025.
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

// Each fixed path accepts exactly one method. Paths that contain a device id are left to
// deviceRoute().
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
        {QStringLiteral("/api/v1/devices/watching"), {Endpoint::Watching, "POST"}},
    };
    return table;
}

// Reports path and method separately so that serve() can tell 404 from 405: PUT on a relay path
// sets *pathKnown but returns nothing, while a path that does not match leaves *deviceId untouched
// as well.
std::optional<ApiService::Endpoint> ApiService::deviceRoute(const QString &path, const QByteArray &method,
                                                            QString *deviceId, bool *pathKnown)
{
    const QRegularExpressionMatch match = devicePath.match(path);
    *pathKnown = match.hasMatch();
    if (!*pathKnown)
        return std::nullopt;
    *deviceId = match.captured(1);
    const QString part = match.captured(2);
    if (part == QLatin1String("relay") && method == "POST")
        return Endpoint::Relay;
    if (part == QLatin1String("preview") && method == "GET")
        return Endpoint::Preview;
    if (part == QLatin1String("preview") && method == "DELETE")
        return Endpoint::DeletePreview;
    return std::nullopt;
}

// Replaces the device id with a fixed placeholder, so that /api/v1/devices/abc/relay and
// /api/v1/devices/xyz/relay count under one label and the number of labels stays bounded.
QString ApiService::routeOf(const QString &path)
{
    if (routes().contains(path))
        return path;
    const QRegularExpressionMatch match = devicePath.match(path);
    return match.hasMatch() ? QStringLiteral("/api/v1/devices/{device_id}/") + match.captured(2) : unknownRoute;
}

void ApiService::serve(const ApiRequest &request, const Reply &reply)
{
    std::optional<Endpoint> endpoint;
    QString deviceId;
    bool known = false;
    if (const auto exact = routes().constFind(request.path); exact != routes().cend()) {
        known = true;
        if (request.method == exact->second)
            endpoint = exact->first;
    } else {
        endpoint = deviceRoute(request.path, request.method, &deviceId, &known);
    }
    if (!known)
        return reply(ApiResponse::failure(404, QStringLiteral("接口不存在")));
    if (!endpoint)
        return reply(ApiResponse::failure(405, QStringLiteral("请求方法不支持")));
    // Covers what runs before dispatch() returns; the later steps of register and login are
    // covered by guarded() in AccountHandlers.
    try {
        dispatch(*endpoint, request, QDateTime::currentSecsSinceEpoch(), reply);
    } catch (const StoreError &e) {
        qCWarning(lcApi, "%s %s failed in the database: %s", request.method.constData(),
                  qPrintable(printable(request.path)), e.what());
        reply(ApiResponse::failure(500, QStringLiteral("服务器内部错误，请稍后再试")));
    }
}

bool ApiService::dispatchWithoutBody(Endpoint endpoint, qint64 user, const ApiRequest &request, qint64 now,
                                     const Reply &reply)
{
    // The path is matched again just to recover the device id. It stays empty for Devices and
    // Watching, which do not use it.
    QString deviceId;
    bool known = false;
    deviceRoute(request.path, request.method, &deviceId, &known);
    switch (endpoint) {
    case Endpoint::Devices:
        reply(m_devices.list(user, now));
        return true;
    case Endpoint::Relay:
        reply(m_devices.relay(user, deviceId, m_relayIssuer));
        return true;
    case Endpoint::Preview:
        reply(m_devices.preview(user, deviceId, request.ifNoneMatch, now));
        return true;
    case Endpoint::DeletePreview:
        reply(m_devices.deletePreview(user, deviceId));
        return true;
    case Endpoint::Watching:
        reply(m_devices.watching(user, now));
        return true;
    // False tells dispatch() that nothing was answered and the body is needed. An endpoint that
    // takes no body must be listed above, or an empty request to it would fail with 400.
    default:
        return false;
    }
}

void ApiService::dispatch(Endpoint endpoint, const ApiRequest &request, qint64 now, const Reply &reply)
{
    std::optional<qint64> user;
    // Past this block, user is set for every endpoint but Register and Login, which is what makes
    // *user valid below. The token is checked before the body is parsed, so a caller without a
    // valid one gets 401 even if the JSON is malformed.
    if (endpoint != Endpoint::Register && endpoint != Endpoint::Login) {
        if (request.authorization.isEmpty())
            return reply(ApiResponse::failure(401, QStringLiteral("请先登录")));
        user = m_auth.userFor(request.authorization, now);
        if (!user)
            return reply(ApiResponse::failure(401, QStringLiteral("登录已失效，请重新登录")));
        if (dispatchWithoutBody(endpoint, *user, request, now, reply))
            return;
    }

    std::optional<JsonBody> body = JsonBody::parse(request.body);
    if (!body)
        return reply(ApiResponse::failure(400, QStringLiteral("请求格式错误，需要JSON对象")));
    // The body lives only until this function returns, so registerUser() and login() have to copy
    // the fields they need before they start hashing.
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
    default:
        break;
    }
    // The routes defined above do not lead here, since the endpoints without a body were answered
    // earlier; it makes sure that a newly added endpoint without a case still gets a reply.
    reply(ApiResponse::failure(404, QStringLiteral("接口不存在")));
}
