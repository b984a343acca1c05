// The backend REST calls. Every call catches its own errors and answers with its failure
// value; nothing is thrown to callers.
#include "AuthService.h"

#include "BackendRequest.h"
#include "DeviceSecrets.h"
#include "MachineGuid.h"
#include "ServicesLog.h"

#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>

#include <exception>
#include <stdexcept>

using tarvo::OrderedJson;

namespace {

// What a session record says of a session beyond the viewer's device: the viewer does not know
// the host's device, and every session is recorded as relayed at the middle picture quality.
constexpr const char *kUnnamedTarget = "";
constexpr int kRecordedAsRelayed = 1;
constexpr int kRecordedQuality = 2;

QString networkError(const QString &description)
{
    return QStringLiteral("网络错误: ") + description;
}

QString networkError(const std::exception &error)
{
    return networkError(QString::fromUtf8(error.what()));
}

// The device id as text, whatever JSON scalar the backend chose for it.
std::optional<QString> idAsText(const OrderedJson &data, const char *key)
{
    auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return std::nullopt;
    // dump() would keep the quotes around a string, so strings are taken directly. A number such
    // as 42 goes through dump() and becomes "42".
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// A field that is only useful when it is text: anything else is as good as absent.
std::optional<QString> textOrNothing(const OrderedJson &data, const char *key)
{
    auto it = data.find(key);
    if (it == data.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid when it is none.
QDateTime httpDate(const QByteArray &text)
{
    // The C locale has the English day and month names whatever language the user runs. GMT is
    // matched as plain quoted text, so the parsed time carries no zone from it.
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    // Relabels the time as UTC without shifting the clock: 08:49:37 as read stays 08:49:37 UTC.
    // Converting instead would move it by the machine's own offset.
    time.setTimeSpec(Qt::UTC);
    return time;
}

QJsonObject toQJson(const OrderedJson &object)
{
    // The two JSON libraries share no types, so the object crosses as compact text.
    return QJsonDocument::fromJson(QByteArray::fromStdString(object.dump())).object();
}

} // namespace

// Not a coroutine itself: the arguments are encoded into the body before it returns, so the
// caller's strings need not outlive the call. signIn() does the rest for login and registration
// alike.
QCoro::Task<ServiceResult<>> AuthService::login(const QString &account, const QString &password)
{
    OrderedJson body = OrderedJson::object();
    body["account"] = account.toStdString();
    body["password"] = password.toStdString();
    return signIn(QStringLiteral("/api/v1/login"), tarvo::encodeBody(body), QStringLiteral("登录成功"),
                  QStringLiteral("登录失败"));
}

QCoro::Task<ServiceResult<>> AuthService::registerUser(const QString &username, const QString &email,
                                                       const QString &password)
{
    OrderedJson body = OrderedJson::object();
    body["username"] = username.toStdString();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    return signIn(QStringLiteral("/api/v1/register"), tarvo::encodeBody(body), QStringLiteral("注册成功"),
                  QStringLiteral("注册失败"));
}

// Sends the request, takes token and user from the answer, saves them and then announces the
// change. The arguments are taken by value because they live on in the coroutine while it waits;
// login() and registerUser() pass temporaries.
QCoro::Task<ServiceResult<>> AuthService::signIn(QString suffix, QByteArray body, QString successText,
                                                 QString failureText)
{
    using Result = ServiceResult<>;
    QPointer<AuthService> self(this);
    try {
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + suffix, m_token, body,
                                                                 limit(Limit::Long));
        // The service may have been destroyed during the wait. `failureText` belongs to the
        // coroutine, so it can still be returned when the members are gone.
        if (!self)
            co_return Result::failure(failureText);
        // The backend's own reason is preferred; the general text stands in when the answer gives
        // none.
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure(tarvo::failureMessage(envelope).value_or(failureText));
        const OrderedJson &data = tarvo::dataObject(envelope);
        // Token and user have to be in place before saveSession(), which writes whatever the
        // members hold.
        m_token = tarvo::optionalText(data, "token");
        setUser(tarvo::optionalObjectJson(data, "user"));
        const Result saved = co_await saveSession();
        if (!self)
            co_return Result::failure(failureText);
        if (!saved)
            co_return Result::failure(networkError(saved.message()));
        // Emitted last, so that listeners asking for the token or user get the new ones and the
        // file already matches.
        emit changed();
        co_return Result::success({}, successText);
    } catch (const std::exception &error) {
        co_return Result::failure(networkError(error));
    }
}

// Gives either the whole list or a failure. One malformed record fails the call instead of
// silently shortening what the page shows.
QCoro::Task<ServiceResult<QList<QJsonObject>>> AuthService::listDevices()
{
    using Result = ServiceResult<QList<QJsonObject>>;
    const QString failureText = QStringLiteral("加载设备失败");
    QPointer<AuthService> self(this);
    try {
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + QStringLiteral("/api/v1/devices"),
                                                                 m_token, std::nullopt, limit(Limit::Long));
        if (!self)
            co_return Result::failure(failureText);
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure(tarvo::failureMessage(envelope).value_or(failureText));
        // at() throws when "devices" is missing, so that case ends in the catch below like a wrong
        // type does.
        const OrderedJson &devices = tarvo::dataObject(envelope).at("devices");
        if (!devices.is_array())
            throw std::runtime_error("\"devices\" is not an array");
        QList<QJsonObject> records;
        for (const OrderedJson &device : devices) {
            if (!device.is_object())
                throw std::runtime_error("a device is not an object");
            records.append(toQJson(device));
        }
        co_return Result::success(records);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "device list failed:" << error.what();
        co_return Result::failure(networkError(error));
    }
}

// Three steps in order: get the machine identifier, bind under it, then store the device secret
// under the id the backend gave. Each wait before a further use of the members is followed by a
// check that the service still exists.
QCoro::Task<ServiceResult<std::optional<QString>>> AuthService::bindDevice(QString role, QString fingerprint)
{
    using Result = ServiceResult<std::optional<QString>>;
    QPointer<AuthService> self(this);
    try {
        // Where the identifier comes from another process (Windows), the service may be gone after it.
        const ServiceResult<QString> machineId = co_await getMachineId();
        if (!machineId)
            co_return Result::failure(networkError(machineId.message()));
        if (!self)
            co_return Result::failure(QStringLiteral("绑定失败"));
        // Any role other than "host" is bound as a viewer.
        const QString kind = role == QStringLiteral("host") ? QStringLiteral("被控端") : QStringLiteral("主控端");
        OrderedJson body = OrderedJson::object();
        body["uuid"] = machineId.value().toStdString();
        // The name joins the kind and the first six characters of the identifier: a host whose
        // identifier starts with 1a2b3c4d is named 被控端-1a2b3c.
        body["name"] = (kind + QLatin1Char('-') + machineId.value().left(6)).toStdString();
        body["os_type"] = tarvo::platformOsType().toStdString();
        body["hostname"] = QSysInfo::machineHostName().toStdString();
        // An empty fingerprint is left out altogether, so the backend can tell "not given" from a
        // value.
        if (!fingerprint.isEmpty())
            body["fingerprint"] = fingerprint.toStdString();
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + QStringLiteral("/api/v1/device/bind"),
                                                                 m_token, tarvo::encodeBody(body), limit(Limit::Long));
        if (!self)
            co_return Result::failure(QStringLiteral("绑定失败"));
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure(tarvo::failureMessage(envelope).value_or(QStringLiteral("绑定失败")));
        const OrderedJson &data = tarvo::dataObject(envelope);
        const std::optional<QString> deviceId = idAsText(data, "device_id");
        // The secret is filed by device id, so without an id there is nothing to file it under;
        // the bind still succeeds, with no value. Awaiting this before answering means that a
        // caller who receives the id finds the attempt to store the secret finished.
        if (deviceId)
            co_await keepDeviceSecret(*deviceId, textOrNothing(data, "device_secret"));
        co_return Result::success(deviceId, QStringLiteral("设备已绑定"));
    } catch (const std::exception &error) {
        co_return Result::failure(networkError(error));
    }
}

// The bind stands without it (the device is the account's either way); only the rendezvous
// registration needs it, and it says so when it is missing.
QCoro::Task<> AuthService::keepDeviceSecret(QString deviceId, std::optional<QString> encoded)
{
    // Aborting on errors makes one stray character reject the whole text. The lenient default
    // would skip it and yield a different secret without notice.
    const auto secret = QByteArray::fromBase64Encoding(encoded.value_or(QString()).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    // A missing, malformed or empty secret is treated alike: a warning, and nothing is stored. The
    // caller is not told, since the bind does not depend on it.
    if (!encoded || !secret || secret.decoded.isEmpty()) {
        qCWarning(lcAuth) << "the backend gave no usable device secret";
        co_return;
    }
    const ServiceResult<> saved = co_await deviceSecrets::save(*m_protector, deviceId, secret.decoded);
    if (!saved)
        qCWarning(lcAuth).noquote() << "device secret not kept:" << saved.message();
}

QCoro::Task<ServiceResult<bool>> AuthService::sendHeartbeat(QString deviceId, QString fingerprint,
                                                             QStringList addresses)
{
    // Without a token or a device id no request is sent at all; the other calls for a signed-in
    // device begin the same way.
    if (!m_token || deviceId.isEmpty())
        co_return ServiceResult<bool>::failure();
    OrderedJson body = OrderedJson::object();
    body["device_id"] = deviceId.toStdString();
    if (!fingerprint.isEmpty())
        body["fingerprint"] = fingerprint.toStdString();
    // With no addresses the key is absent from the body, not an empty array.
    if (!addresses.isEmpty()) {
        body["addresses"] = OrderedJson::array();
        // as_const keeps the loop from detaching, and so copying, the shared list.
        for (const QString &address : std::as_const(addresses))
            body["addresses"].push_back(address.toStdString());
    }
    co_return co_await postForWatched(QStringLiteral("/api/v1/device/heartbeat"), tarvo::encodeBody(body),
                                      Limit::Short);
}

// The parameters may be references because a QCoro task starts running at the call: both are read
// into the body before the first suspension. Reading them after a co_await would need copies, as
// in the by-value methods.
QCoro::Task<ServiceResult<bool>> AuthService::uploadFrame(const QString &deviceId, const QByteArray &jpeg)
{
    if (!m_token || deviceId.isEmpty() || jpeg.isEmpty())
        co_return ServiceResult<bool>::failure();
    OrderedJson body = OrderedJson::object();
    body["device_id"] = deviceId.toStdString();
    // JSON cannot carry raw bytes, and Base64 makes the picture a third larger: 300,000 bytes
    // become 400,000 characters.
    body["image"] = jpeg.toBase64().toStdString();
    co_return co_await postForWatched(QStringLiteral("/api/v1/frame/upload"), tarvo::encodeBody(body), Limit::Long);
}

QCoro::Task<ServiceResult<>> AuthService::deletePreview(QString deviceId)
{
    if (!m_token || deviceId.isEmpty())
        co_return ServiceResult<>::failure();
    try {
        // Same URL as fetchPreview(), with the DELETE verb. No member is used after this wait, so
        // there is no QPointer check here or in the calls below that follow the same pattern; keep
        // it so, or add one.
        const OrderedJson envelope = co_await tarvo::callBackend(previewUrl(deviceId), m_token, std::nullopt,
                                                                 limit(Limit::Short), "DELETE");
        co_return tarvo::isSuccess(envelope) ? ServiceResult<>::success() : ServiceResult<>::failure();
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "preview deletion failed:" << error.what();
        co_return ServiceResult<>::failure();
    }
}

// Works on the HTTP status itself, not on a JSON envelope, because a good answer is the picture.
// 304 gives Unchanged, 200 with a JPEG gives Fresh, and 404 is a success too, carrying the preview
// as it was constructed.
QCoro::Task<ServiceResult<DevicePreview>> AuthService::fetchPreview(QString deviceId, QByteArray etag)
{
    using Result = ServiceResult<DevicePreview>;
    if (!m_token || deviceId.isEmpty())
        co_return Result::failure();
    try {
        const tarvo::BackendAnswer answer = co_await tarvo::fetchFromBackend(previewUrl(deviceId), m_token, etag,
                                                                             limit(Limit::Long));
        DevicePreview preview;
        if (answer.status == 304) {
            // The caller's etag is handed back so that the result can serve the next request as it
            // is. No bytes or time come with it; the caller goes on using the picture it holds.
            preview.state = DevicePreview::State::Unchanged;
            preview.etag = etag;
        } else if (answer.status == 200 && answer.body.startsWith("\xFF\xD8")) {
            // The body was checked for FF D8, the two bytes every JPEG starts with, so a 200
            // carrying an error page or JSON does not pass for a picture.
            preview.state = DevicePreview::State::Fresh;
            preview.jpeg = answer.body;
            preview.etag = answer.etag;
            preview.takenAt = httpDate(answer.lastModified);
        } else if (answer.status != 404) {
            // Reached by any other status, such as 500, and by a 200 whose body is no JPEG.
            throw std::runtime_error("answer " + std::to_string(answer.status) + " is no preview");
        }
        co_return Result::success(preview);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "preview request failed:" << error.what();
        co_return Result::failure();
    }
}

QCoro::Task<ServiceResult<int>> AuthService::sendWatching()
{
    using Result = ServiceResult<int>;
    if (!m_token)
        co_return Result::failure();
    try {
        const OrderedJson envelope = co_await tarvo::callBackend(
            m_serverUrl + QStringLiteral("/api/v1/devices/watching"), m_token, QByteArray("{}"), limit(Limit::Short));
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure();
        const OrderedJson &data = tarvo::dataObject(envelope);
        auto seconds = data.find("seconds");
        // A missing or non-integer "seconds" becomes 0 while the call still counts as a success:
        // the backend accepted the signal but named no duration.
        co_return Result::success(seconds != data.end() && seconds->is_number_integer() ? seconds->get<int>() : 0);
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "watching signal failed:" << error.what();
        co_return Result::failure();
    }
}

QString AuthService::previewUrl(const QString &deviceId) const
{
    // Percent-encoding keeps the id a single path segment: "a/b" becomes "a%2Fb" instead of adding
    // a level to the path. The encoded text is plain ASCII, so reading it as Latin-1 loses
    // nothing.
    return m_serverUrl + QStringLiteral("/api/v1/devices/%1/preview").arg(QString::fromLatin1(QUrl::toPercentEncoding(deviceId)));
}

QCoro::Task<ServiceResult<qint64>> AuthService::startSession(const QString &controlDeviceId)
{
    using Result = ServiceResult<qint64>;
    if (!m_token)
        co_return Result::failure();
    OrderedJson body = OrderedJson::object();
    body["control_device_id"] = controlDeviceId.toStdString();
    body["target_device_id"] = kUnnamedTarget;
    body["is_relay"] = kRecordedAsRelayed;
    body["quality_level"] = kRecordedQuality;
    try {
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + QStringLiteral("/api/v1/session/start"),
                                                                 m_token, tarvo::encodeBody(body), limit(Limit::Short));
        if (!tarvo::isSuccess(envelope))
            co_return Result::failure();
        const OrderedJson &data = tarvo::dataObject(envelope);
        auto id = data.find("session_id");
        // An answer without an id is a failure even if the backend reported success, as
        // endSession() could not name the record later.
        if (id == data.end() || id->is_null())
            co_return Result::failure();
        // Checked because the JSON library would convert a fraction such as 7.5 to 7 without
        // complaint. Throwing puts the reason in the log through the catch below.
        if (!id->is_number_integer())
            throw std::runtime_error("\"session_id\" is not an integer");
        co_return Result::success(id->get<qint64>());
    } catch (const std::exception &error) {
        qCDebug(lcAuth) << "session start failed:" << error.what();
        co_return Result::failure();
    }
}

QCoro::Task<ServiceResult<>> AuthService::endSession(qint64 sessionId, SessionOutcome outcome)
{
    if (!m_token)
        co_return ServiceResult<>::failure();
    OrderedJson body = OrderedJson::object();
    body["session_id"] = sessionId;
    // The enumerator's number is what goes over the wire, 0 for Ended and 2 for Failed, so
    // renumbering SessionOutcome would change what the backend records.
    body["status"] = int(outcome);
    co_return co_await postForCode(QStringLiteral("/api/v1/session/end"), tarvo::encodeBody(body), Limit::Short);
}

// Shared by heartbeat and upload. A failure means the request did not succeed; a success with
// false means that it did, and no client is known to be looking.
QCoro::Task<ServiceResult<bool>> AuthService::postForWatched(QString suffix, QByteArray body, Limit which)
{
    try {
        // The URL, token and limit are read here, before the wait, and no member is needed
        // afterwards.
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + suffix, m_token, body, limit(which));
        if (!tarvo::isSuccess(envelope))
            co_return ServiceResult<bool>::failure();
        // Only an object with "watched" true means someone looks; an older backend says nothing.
        const auto data = envelope.find("data");
        bool watched = false;
        if (data != envelope.end() && data->is_object()) {
            const auto flag = data->find("watched");
            // The type is tested before the value is read, since get<bool>() throws on other
            // types. A "watched" of 1 or "true" therefore counts as nobody looking, not as an
            // error.
            watched = flag != data->end() && flag->is_boolean() && flag->get<bool>();
        }
        co_return ServiceResult<bool>::success(watched);
    } catch (const std::exception &error) {
        qCDebug(lcAuth).noquote() << suffix << "failed:" << error.what();
        co_return ServiceResult<bool>::failure();
    }
}

// For calls whose answer matters only as success or failure; any data in it is ignored. The reason
// for a failure goes to the debug log, and the caller gets no text.
QCoro::Task<ServiceResult<>> AuthService::postForCode(QString suffix, QByteArray body, Limit which)
{
    try {
        const OrderedJson envelope = co_await tarvo::callBackend(m_serverUrl + suffix, m_token, body, limit(which));
        co_return tarvo::isSuccess(envelope) ? ServiceResult<>::success() : ServiceResult<>::failure();
    } catch (const std::exception &error) {
        // `suffix` was taken by value, so it is still there to name the failed call after the
        // wait.
        qCDebug(lcAuth).noquote() << suffix << "failed:" << error.what();
        co_return ServiceResult<>::failure();
    }
}
