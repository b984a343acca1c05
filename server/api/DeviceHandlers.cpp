/*
 * Serves an account's devices: binding, heartbeats, the device list, preview images and relay
 * keys. Handlers that take a device id from the client resolve it through owned() before they act
 * on it. A preview flows from host to viewer: watching() sets a deadline for the account,
 * heartbeat() and upload() report to the host whether it still runs, upload() keeps a frame only
 * while it does, and preview() hands the frame out while the device is online. The state lives in
 * the store; time comes in as now, in seconds.
 */
#include "DeviceHandlers.h"

#include "Credentials.h"
#include "DeviceSecretListener.h"
#include "JsonBody.h"
#include "ListenAddress.h"
#include "RelayIssuer.h"
#include "store/Store.h"
#include "ServerLogging.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

constexpr int maxUuidLength = 128;
constexpr int maxNameLength = 64;
constexpr int maxOsLength = 32;
constexpr int maxHostnameLength = 255;
// Enough for any id, since the largest qint64 has 19 digits.
constexpr int maxDeviceIdLength = 20;
constexpr int fingerprintLength = 64; // SHA-256 in hex
constexpr int maxAddresses = 8;
constexpr int maxAddressLength = 64; // "[" IPv6 "]:" port is at most 54

ApiResponse noSuchDevice()
{
    return ApiResponse::failure(404, QStringLiteral("设备不存在"));
}

// A device that was never seen gives JSON null, not an empty text. Otherwise the time is UTC in
// ISO form: 0 becomes "1970-01-01T00:00:00Z".
QJsonValue lastSeenText(const std::optional<qint64> &lastSeen)
{
    if (!lastSeen)
        return QJsonValue::Null;
    return QDateTime::fromSecsSinceEpoch(*lastSeen, Qt::UTC).toString(Qt::ISODate);
}

QJsonValue nullableText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Compares with the ASCII ranges by hand because QChar's own digit test also accepts digits of
// other scripts.
bool isHexDigest(const QString &text)
{
    if (text.size() != fingerprintLength)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// The optional "fingerprint" of a bind or heartbeat, kept in lower case. False, with the
// message in *error, when the field is there but is not 64 hex digits.
bool readFingerprint(JsonBody &body, std::optional<QString> *out, QString *error)
{
    if (!body.optionalText("fingerprint", out)) {
        *error = body.error();
        return false;
    }
    if (*out && !isHexDigest(**out)) {
        *error = QStringLiteral("设备指纹格式错误");
        return false;
    }
    // One digest sent in upper or lower case ends up as the same text, so fingerprints can be
    // compared as plain strings.
    if (*out)
        *out = (*out)->toLower();
    return true;
}

// The optional "addresses" of a heartbeat, each in its canonical form. False, with the message
// in *error, when the field is there but is not an array of at most eight "IP:port" texts.
bool readAddresses(JsonBody &body, std::optional<QStringList> *out, QString *error)
{
    if (!body.optionalTextArray("addresses", out, maxAddresses, maxAddressLength)) {
        *error = body.error();
        return false;
    }
    // An absent field stays nullopt, which is not the same as an empty list; heartbeat() passes
    // that difference on to the store.
    if (!*out)
        return true;
    // Entries are rewritten in place, so after a failure the list may be half canonical. The
    // caller must drop it, as heartbeat() does by answering 400 before it writes anything.
    for (QString &address : **out) {
        const std::optional<QString> canonical = listenAddress::canonical(address);
        if (!canonical) {
            *error = QStringLiteral("设备地址格式错误");
            return false;
        }
        address = *canonical;
    }
    return true;
}

// A strong tag of the image's bytes: equal images, equal tags, whichever server stored them.
QString etagOf(const QByteArray &jpeg)
{
    // Half of the SHA-256 is kept: 16 bytes give 22 Base64url characters, 24 with the quotes that
    // belong to the tag.
    const QByteArray digest = QCryptographicHash::hash(jpeg, QCryptographicHash::Sha256).left(16);
    return QLatin1Char('"') + QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding
                                                                  | QByteArray::OmitTrailingEquals))
        + QLatin1Char('"');
}

// If-None-Match: "*" or a list of tags, weak ones ("W/" before the quote) compared by value.
bool namesTag(const QByteArray &ifNoneMatch, const QString &etag)
{
    // Cutting at commas cannot split a tag from etagOf(), as Base64url has no comma. For the
    // header W/"a", "b" both "a" and "b" match, quotes included.
    for (QByteArray tag : ifNoneMatch.split(',')) {
        tag = tag.trimmed();
        if (tag == "*")
            return true;
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == etag.toLatin1())
            return true;
    }
    return false;
}

// Writes the date form HTTP headers use: 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT". The C locale
// keeps day and month names English whatever the server's locale, and the time must be in UTC
// because "GMT" is simply appended.
QByteArray httpDate(qint64 secondsSinceEpoch)
{
    return QLocale::c()
        .toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
        .toLatin1()
        + " GMT";
}

} // namespace

DeviceHandlers::DeviceHandlers(ApiContext context)
    : m_context(context)
{
}

// Gives the device only if it belongs to the account. Text that is no number, an overflowing or
// non-positive id, an unknown device and another account's device all end as nullopt, so callers
// answer the same 404 and do not reveal which ids exist. The text need not be canonical: "007"
// finds device 7, so use the record's id afterwards, not the text.
std::optional<DeviceRecord> DeviceHandlers::owned(qint64 userId, const QString &deviceId)
{
    bool ok = false;
    const qint64 id = deviceId.toLongLong(&ok);
    if (!ok || id <= 0)
        return std::nullopt;
    auto device = m_context.store.deviceById(id);
    if (!device || device->userId != userId)
        return std::nullopt;
    return device;
}

// Status is worked out from the last heartbeat at the moment of the call. Ids go out as text
// because a JSON number read as a double is exact only up to 2^53.
ApiResponse DeviceHandlers::list(qint64 userId, qint64 now)
{
    QJsonArray devices;
    for (const DeviceRecord &d : m_context.store.devicesOf(userId)) {
        const bool online = isOnline(d, now);
        devices.append(QJsonObject{{QStringLiteral("device_id"), QString::number(d.id)},
                                   {QStringLiteral("name"), d.name},
                                   {QStringLiteral("os_type"), d.osType},
                                   {QStringLiteral("status"), online ? 1 : 0},
                                   {QStringLiteral("hostname"), d.hostname},
                                   {QStringLiteral("last_seen"), lastSeenText(d.lastSeen)},
                                   {QStringLiteral("fingerprint"), nullableText(d.fingerprint)},
                                   {QStringLiteral("addresses"), QJsonArray::fromStringList(d.addresses)}});
    }
    return ApiResponse::success({{QStringLiteral("devices"), devices}});
}

// Registers a machine or refreshes one the account already has, and gives it a new secret either
// way. The whole body is checked before the store is touched, so a refused field changes nothing.
ApiResponse DeviceHandlers::bind(qint64 userId, JsonBody &body, qint64 now, DeviceSecretListener *listener)
{
    DeviceRecord device;
    device.userId = userId;
    if (!body.storedText("uuid", &device.uuid, maxUuidLength) || !body.storedText("name", &device.name, maxNameLength)
        || !body.storedText("os_type", &device.osType, maxOsLength)
        || !body.storedText("hostname", &device.hostname, maxHostnameLength))
        return ApiResponse::failure(400, body.error());
    if (QString error; !readFingerprint(body, &device.fingerprint, &error))
        return ApiResponse::failure(400, error);
    // Trimming has to come before the lookup, or the same identifier with a stray space would
    // count as a second device. It also turns a blank one into the empty text refused below.
    device.uuid = device.uuid.trimmed();
    if (device.uuid.isEmpty())
        return ApiResponse::failure(400, QStringLiteral("设备识别码不能为空"));

    // The same machine keeps its id; its name follows the role it was last bound for.
    if (const auto existing = m_context.store.deviceByUuid(userId, device.uuid)) {
        // Only the id is taken over; the other fields are those of this request. This branch
        // returns before the quota check, so an account at its limit can still bind a machine it
        // already has.
        device.id = existing->id;
        m_context.store.updateDeviceInfo(device);
        // Bound anew (perhaps for the other role): what it showed before is no longer its to show.
        m_context.store.deletePreview(device.id);
        return issueSecret(device.id, listener);
    }
    const auto user = m_context.store.userById(userId);
    if (!user)
        return ApiResponse::failure(401, QStringLiteral("账号不存在，请重新登录"));
    // A quota of 0 or less means no limit. With a quota of 3, the third device is accepted (2 < 3)
    // and the fourth refused (3 >= 3).
    if (user->deviceQuota > 0 && m_context.store.deviceCount(userId) >= user->deviceQuota)
        return ApiResponse::failure(403, QStringLiteral("设备数量已达上限（最多%1台）").arg(user->deviceQuota));
    const qint64 id = m_context.store.addDevice(device, now);
    qCInfo(lcDevice, "user %lld bound device %lld", userId, id);
    return issueSecret(id, listener);
}

ApiResponse DeviceHandlers::issueSecret(qint64 deviceId, DeviceSecretListener *listener)
{
    // A new one on every bind: a machine that lost its copy binds again, and whoever held the
    // old one can no longer speak for the device.
    const QByteArray secret = credentials::newDeviceSecret();
    // Stored before the listener is told, so a listener that reads the secret back on the call
    // finds the new one. It is passed only the id.
    m_context.store.setDeviceSecret(deviceId, secret);
    if (listener)
        listener->secretReplaced(deviceId);
    // The client has to keep the secret from this answer, since list() does not include it. The 32
    // bytes become 44 characters of padded Base64.
    return ApiResponse::success({{QStringLiteral("device_id"), QString::number(deviceId)},
                                 {QStringLiteral("device_secret"), QString::fromLatin1(secret.toBase64())}});
}

// Records that a device is alive, with its fingerprint and addresses if sent. All checks come
// before touchDevice(), so a malformed or foreign request does not make a device look online.
ApiResponse DeviceHandlers::heartbeat(qint64 userId, JsonBody &body, qint64 now)
{
    QString deviceId;
    if (!body.text("device_id", &deviceId, maxDeviceIdLength))
        return ApiResponse::failure(400, body.error());
    std::optional<QString> fingerprint;
    if (QString error; !readFingerprint(body, &fingerprint, &error))
        return ApiResponse::failure(400, error);
    std::optional<QStringList> addresses;
    if (QString error; !readAddresses(body, &addresses, &error))
        return ApiResponse::failure(400, error);
    const auto device = owned(userId, deviceId);
    if (!device)
        return noSuchDevice();
    m_context.store.touchDevice(device->id, now, fingerprint, addresses);
    return ApiResponse::success({{QStringLiteral("watched"), isWatched(userId, now)}});
}

// The deadline belongs to the account, so one viewer makes all its devices count as watched. The
// last second is included: with a deadline of 1030, 1030 is still watched and 1031 is not.
bool DeviceHandlers::isWatched(qint64 userId, qint64 now)
{
    const std::optional<qint64> until = m_context.store.watchedUntil(userId);
    return until && *until >= now;
}

// The edge of the window counts as online: last seen at 1000 with a window of 90, a device is
// online at 1090 and offline at 1091. One never seen is offline.
bool DeviceHandlers::isOnline(const DeviceRecord &device, qint64 now) const
{
    return device.lastSeen && now - *device.lastSeen <= m_context.config.onlineWindowSeconds;
}

// Checks run from cheap to costly: text length, then ownership, then decoding, so no image is
// decoded for a device the account does not own.
ApiResponse DeviceHandlers::upload(qint64 userId, JsonBody &body, qint64 now)
{
    QString deviceId;
    QString image;
    // Base64 is 4/3 of the bytes: text beyond that is refused undecoded; the decoded size
    // decides at the margin.
    const int maxImageText = int((m_context.config.maxImageBytes + 2) / 3 * 4);
    if (!body.text("device_id", &deviceId, maxDeviceIdLength)
        || !body.text("image", &image, std::numeric_limits<int>::max()))
        return ApiResponse::failure(400, body.error());
    // For a limit of 10 bytes the text may have (10 + 2) / 3 * 4 = 16 characters, which can hold
    // up to 12 bytes. Images of 11 or 12 bytes therefore pass here and are caught by the check on
    // the decoded size.
    if (image.size() > maxImageText)
        return ApiResponse::failure(413, QStringLiteral("图片过大"));
    const auto device = owned(userId, deviceId);
    if (!device)
        return noSuchDevice();
    const auto decoded = QByteArray::fromBase64Encoding(
        image.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &jpeg = decoded.decoded;
    if (decoded && jpeg.size() > m_context.config.maxImageBytes)
        return ApiResponse::failure(413, QStringLiteral("图片过大"));
    // Only the length and the JPEG start marker FF D8 are looked at; the image itself is not
    // parsed.
    if (!decoded || jpeg.size() < 4 || quint8(jpeg[0]) != 0xFF || quint8(jpeg[1]) != 0xD8)
        return ApiResponse::failure(400, QStringLiteral("图片格式错误，需要Base64编码的JPEG"));
    // Nobody looking, nothing kept: a host that uploads anyway (an older one) fills nothing.
    const bool watched = isWatched(userId, now);
    if (watched) {
        m_context.store.putFrame(device->id, jpeg, etagOf(jpeg), now);
        qCDebug(lcDevice, "device %lld preview of %lld bytes kept", device->id, qint64(jpeg.size()));
    }
    // A dropped frame is still a success; "watched" being false is what tells the host that it was
    // not kept.
    return ApiResponse::success({{QStringLiteral("watched"), watched}});
}

// Looks up the small record with tag and time first and loads the image only if the client's copy
// is out of date, so repeated polling of an unchanged picture stays cheap.
ApiResponse DeviceHandlers::preview(qint64 userId, const QString &deviceId, const QByteArray &ifNoneMatch, qint64 now)
{
    const auto device = owned(userId, deviceId);
    if (!device)
        return noSuchDevice();
    const auto none = [] { return ApiResponse::failure(404, QStringLiteral("暂无预览")); };
    // Deleting here, and not just hiding, means that a device coming back online does not show its
    // old picture before it uploads a new one.
    if (!isOnline(*device, now)) {
        m_context.store.deletePreview(device->id);
        return none();
    }
    const std::optional<PreviewInfo> info = m_context.store.previewInfo(device->id);
    if (!info)
        return none();
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"ETag", info->etag.toLatin1()},
        {"Last-Modified", httpDate(info->takenAt)},
        // The owner's alone: no shared cache keeps it, and a client asks again every time.
        {"Cache-Control", "private, no-cache"}};
    if (!ifNoneMatch.isEmpty() && namesTag(ifNoneMatch, info->etag)) {
        ApiResponse same = ApiResponse::notModified();
        // The 304 carries the same headers as the full answer, so the client's copy keeps its tag
        // and caching rule.
        same.headers = headers;
        return same;
    }
    const std::optional<QByteArray> jpeg = m_context.store.latestFrame(device->id);
    if (!jpeg)
        return none(); // deleted between the two reads
    ApiResponse image = ApiResponse::bytes(*jpeg, "image/jpeg");
    image.headers = headers;
    return image;
}

ApiResponse DeviceHandlers::deletePreview(qint64 userId, const QString &deviceId)
{
    const auto device = owned(userId, deviceId);
    if (!device)
        return noSuchDevice();
    m_context.store.deletePreview(device->id);
    return ApiResponse::success({});
}

// Each call counts from now again, so a viewer has to repeat it before the returned seconds run
// out: at 1000 with 30 seconds the deadline is 1030, and a call at 1020 moves it to 1050.
ApiResponse DeviceHandlers::watching(qint64 userId, qint64 now)
{
    const int seconds = m_context.config.watchSeconds;
    m_context.store.setWatchedUntil(userId, now + seconds);
    return ApiResponse::success({{QStringLiteral("seconds"), seconds}});
}

// Asks the issuer for a relay key and turns each refusal into a status and message. Ownership is
// checked first, so a foreign device gets 404 even when relaying is off.
ApiResponse DeviceHandlers::relay(qint64 userId, const QString &deviceId, RelayIssuer *issuer)
{
    const auto device = owned(userId, deviceId);
    if (!device)
        return noSuchDevice();
    if (!issuer)
        return ApiResponse::failure(503, QStringLiteral("中继服务未开启"));
    // The host registers with the canonical text of its id, as the device list gives it.
    const auto result = issuer->issue(userId, QString::number(device->id));
    if (const auto *refusal = std::get_if<RelayIssuer::Refusal>(&result)) {
        // There is no default, so compilers that warn about unhandled enumerators point here when
        // Refusal grows. ServiceOff leaves the switch and gets the same 503 as a missing issuer.
        switch (*refusal) {
        case RelayIssuer::Refusal::NotRegistered:
            return ApiResponse::failure(409, QStringLiteral("设备未连接到ID服务器，请在被控端开启云连接"));
        case RelayIssuer::Refusal::Busy:
            return ApiResponse::failure(503, QStringLiteral("中继服务繁忙，请稍后再试"));
        case RelayIssuer::Refusal::TooFast:
            return ApiResponse::failure(429, QStringLiteral("中继请求过于频繁，请稍后再试"));
        case RelayIssuer::Refusal::AccountBusy:
            return ApiResponse::failure(429, QStringLiteral("同时进行的中继连接过多，请先断开其他连接"));
        case RelayIssuer::Refusal::ServiceOff:
            break;
        }
        return ApiResponse::failure(503, QStringLiteral("中继服务未开启"));
    }
    // Reached only when the result holds no Refusal; std::get would throw if it did not hold a
    // Grant.
    const auto &grant = std::get<RelayIssuer::Grant>(result);
    return ApiResponse::success(QJsonObject{{QStringLiteral("relay_host"), grant.relayHost},
                                            {QStringLiteral("relay_port"), int(grant.relayPort)},
                                            {QStringLiteral("key"), QString::fromLatin1(grant.key)}});
}
