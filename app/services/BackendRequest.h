#pragma once

#include <QByteArray>
#include <QString>
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace tarvo {

using OrderedJson = nlohmann::ordered_json;

// One backend call on a connection of its own. Sends a POST with `body` when given, else a
// GET (or the `verb` given, such as "DELETE"); "Authorization" whenever `token` is held. Waits
// at most `limit`: a late answer is ignored. Returns the answer's envelope object, judged alone
// whatever the HTTP status.
// Throws std::runtime_error (or a JSON exception) with the error's description.
QCoro::Task<OrderedJson> callBackend(QString url, std::optional<QString> token, std::optional<QByteArray> body,
                                     std::chrono::milliseconds limit, QByteArray verb = {});

// An answer that may be no envelope (a picture, or nothing at all for 304): its status, the
// header values a cached picture is judged by, and the body as it came.
struct BackendAnswer
{
    int status = 0;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray body;
};

// A GET as callBackend makes it, with "If-None-Match" when `ifNoneMatch` is not empty. Throws
// as callBackend does when no whole answer came.
QCoro::Task<BackendAnswer> fetchFromBackend(QString url, std::optional<QString> token, QByteArray ifNoneMatch,
                                            std::chrono::milliseconds limit);

// Calls started and not yet ended. A call outlives whoever started it until its answer or its
// limit; a test waits for none to be left before it ends.
int backendCallsInFlight();

// "code" is the number 0.
bool isSuccess(const OrderedJson &envelope);

// The text under `key`; nothing when missing or null; throws when of another type.
std::optional<QString> optionalText(const OrderedJson &object, const char *key);

// The object under `key` as compact JSON; nothing when missing or null; throws when not an object.
std::optional<QByteArray> optionalObjectJson(const OrderedJson &object, const char *key);

// The failure envelope's "message", as optionalText reads it.
std::optional<QString> failureMessage(const OrderedJson &envelope);

// The success envelope's "data" object; throws when it is not one.
const OrderedJson &dataObject(const OrderedJson &envelope);

// A body without whitespace, keys in insertion order, non-ASCII text as UTF-8.
QByteArray encodeBody(const OrderedJson &object);

} // namespace tarvo
