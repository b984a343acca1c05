// Arbitrary bytes as a request body through the server's JSON reader, then every field read the
// way the handlers read them. What it accepts must be UTF-8 JSON holding one object, and what a
// field read accepts must hold what the reader promises: the length bound in code points, no
// control characters, lone surrogates or noncharacters in stored text, whole numbers a double
// holds exactly, flags of 0/1/true/false. A refused read must say why.
#include "api/JsonBody.h"
#include "api/UserNames.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

qsizetype codePoints(const QString &text)
{
    return text.toUcs4().size();
}

void readField(JsonBody body, const QJsonObject &object, const QByteArray &key, int maxLength)
{
    const QJsonValue value = object.value(QString::fromUtf8(key));

    QString text;
    if (JsonBody(body).text(key.constData(), &text, maxLength)) {
        check(value.isString() && text == value.toString() && codePoints(text) <= maxLength);
    } else {
        check(!value.isString() || codePoints(value.toString()) > maxLength);
    }

    JsonBody stored(body);
    if (stored.storedText(key.constData(), &text, maxLength)) {
        check(userNames::isStorableText(text));
        for (char32_t c : text.toUcs4())
            check(c >= 0x20 && (c < 0x7f || c >= 0xa0) && !QChar::isNonCharacter(c) && !QChar::isSurrogate(c));
        // Stored text may be a user name: its key and look-alike skeleton are computed.
        userNames::skeleton(userNames::key(text));
    } else {
        check(!stored.error().isEmpty());
    }

    JsonBody numbers(body);
    qint64 number = 0;
    if (numbers.integer(key.constData(), &number)) {
        check(value.isDouble() && double(number) == value.toDouble()
              && std::fabs(value.toDouble()) <= 9007199254740992.0);
    } else {
        check(!numbers.error().isEmpty());
    }

    bool flag = false;
    if (JsonBody(body).flag(key.constData(), &flag)) {
        check(value.isBool() ? flag == value.toBool() : value.isDouble() && value.toDouble() == (flag ? 1.0 : 0.0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<JsonBody> body = JsonBody::parse(bytes);

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!body) {
        check(utf8.hasError() || error.error != QJsonParseError::NoError || !doc.isObject());
        return 0;
    }
    check(!utf8.hasError() && doc.isObject());

    const QJsonObject object = doc.object();
    // The handlers' fields, then whatever the body holds.
    QList<QByteArray> keys = {"username", "email",         "password",   "account", "device_id",
                              "is_relay", "quality_level", "session_id", "name",    "hostname"};
    // Handlers name their fields in ASCII.
    for (const QString &key : object.keys()) {
        const QByteArray latin = key.toUtf8();
        if (std::all_of(latin.begin(), latin.end(), [](char c) { return c > 0 && c < 0x7f; }))
            keys.append(latin);
    }
    int maxLength = 64;
    for (const QByteArray &key : keys) {
        readField(*body, object, key, maxLength);
        maxLength = maxLength == 64 ? 1 : maxLength * 4; // short bounds too
    }
    return 0;
}
