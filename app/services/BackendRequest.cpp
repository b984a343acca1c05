#include "BackendRequest.h"

#include "ServicesLog.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>
#include <stdexcept>

namespace tarvo {
namespace {

// A late answer is ignored but the transfer may go on; one that stalls this long is given up
// so that a backend that never answers cannot pile up open connections.
constexpr int stalledTransferMs = 120000;

// Only an answer that arrived whole is judged by its envelope; HTTP error statuses are
// answers like any other.
bool hasAnswer(const QNetworkReply &reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Qt reports HTTP error statuses as content (2xx), protocol (3xx, e.g. 400 Bad Request) or
    // server (4xx) errors; below those are the transport's own failures, where no whole answer came.
    const int error = reply.error();
    return error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied;
}

QNetworkRequest makeRequest(const QUrl &url, const std::optional<QString> &token, bool json)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(stalledTransferMs);
    // The bearer token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Connection", "close");
    if (json)
        request.setRawHeader("Content-Type", "application/json");
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

// The manager goes away with its reply once we are done with it, also when the reply
// finishes after we stopped waiting. Only then: the wait itself resumes through a queued
// call that a deleted reply would swallow.
struct ManagerRelease
{
    QNetworkAccessManager *manager;
    QNetworkReply *reply;

    ~ManagerRelease()
    {
        if (reply->isFinished())
            manager->deleteLater();
        else
            QObject::connect(reply, &QNetworkReply::finished, manager, &QObject::deleteLater);
    }
};

std::atomic<int> callsInFlight{0};

struct InFlight
{
    InFlight() { ++callsInFlight; }
    ~InFlight() { --callsInFlight; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

} // namespace

int backendCallsInFlight()
{
    return callsInFlight.load();
}

namespace {

// Sends the request on a manager of its own (no connection is ever reused between requests) and
// waits for the whole answer. A manager per call; the reply goes with the manager.
QCoro::Task<BackendAnswer> exchange(QString url, std::optional<QString> token, std::optional<QByteArray> body,
                                    QByteArray verb, QByteArray ifNoneMatch, std::chrono::milliseconds limit)
{
    const InFlight inFlight;
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid())
        throw std::runtime_error(address.errorString().toStdString());

    auto *manager = new QNetworkAccessManager;
    QNetworkRequest request = makeRequest(address, token, body.has_value());
    if (!ifNoneMatch.isEmpty())
        request.setRawHeader("If-None-Match", ifNoneMatch);
    QNetworkReply *reply = nullptr;
    if (!verb.isEmpty())
        reply = manager->sendCustomRequest(request, verb, body.value_or(QByteArray()));
    else
        reply = body ? manager->post(request, *body) : manager->get(request);
    const ManagerRelease release{manager, reply};

    if (!co_await qCoro(reply).waitForFinished(limit))
        throw std::runtime_error("no answer within " + std::to_string(limit.count()) + " ms");
    if (!hasAnswer(*reply))
        throw std::runtime_error(reply->errorString().toStdString());
    co_return BackendAnswer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"), reply->readAll()};
}

} // namespace

QCoro::Task<OrderedJson> callBackend(QString url, std::optional<QString> token, std::optional<QByteArray> body,
                                     std::chrono::milliseconds limit, QByteArray verb)
{
    const BackendAnswer answer = co_await exchange(std::move(url), std::move(token), std::move(body), std::move(verb),
                                                   {}, limit);
    OrderedJson envelope = OrderedJson::parse(answer.body.constData(), answer.body.constData() + answer.body.size());
    if (!envelope.is_object())
        throw std::runtime_error("answer is not a JSON object");
    co_return envelope;
}

QCoro::Task<BackendAnswer> fetchFromBackend(QString url, std::optional<QString> token, QByteArray ifNoneMatch,
                                            std::chrono::milliseconds limit)
{
    co_return co_await exchange(std::move(url), std::move(token), std::nullopt, {}, std::move(ifNoneMatch), limit);
}

bool isSuccess(const OrderedJson &envelope)
{
    auto code = envelope.find("code");
    return code != envelope.end() && code->is_number() && *code == 0;
}

std::optional<QString> optionalText(const OrderedJson &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QByteArray> optionalObjectJson(const OrderedJson &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_object())
        throw std::runtime_error(std::string("\"") + key + "\" is not an object");
    return QByteArray::fromStdString(it->dump());
}

std::optional<QString> failureMessage(const OrderedJson &envelope)
{
    return optionalText(envelope, "message");
}

const OrderedJson &dataObject(const OrderedJson &envelope)
{
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object())
        throw std::runtime_error("\"data\" is not an object");
    return *data;
}

QByteArray encodeBody(const OrderedJson &object)
{
    return QByteArray::fromStdString(object.dump());
}

} // namespace tarvo
