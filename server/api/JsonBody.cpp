/*
 * Parses a request body into one JSON object and lets handlers pull typed fields out of it. Each
 * reader returns true with its output set, or goes through fail(), which records a message and
 * returns false. Callers can therefore chain reads and stop at the first false, then show error().
 * On false an output may already have been written, so it must not be used.
 */
#include "JsonBody.h"

#include "UserNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>

namespace {

// A character outside the BMP is one character, not two; an unpaired surrogate, which JSON
// escapes can produce, still counts as one, or a string of them would pass any bound.
qsizetype codePoints(const QString &text)
{
    // The count follows i except where a full pair skips its second half: a letter and an emoji
    // are three UTF-16 units but count as 2. The bounds check lets a high surrogate at the very
    // end count alone.
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

} // namespace

std::optional<JsonBody> JsonBody::parse(const QByteArray &bytes)
{
    // QJsonDocument replaces broken UTF-8 silently; a request that is not UTF-8 is refused.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON with an array at the top is refused as well, since fields are looked up by key.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return JsonBody(doc.object());
}

bool JsonBody::fail(const QString &message)
{
    // Later failures leave the earlier message in place, so the user sees the first cause and not
    // a consequence of it.
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

bool JsonBody::text(const char *key, QString *out, int maxLength)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    // An explicit null counts as missing here, whereas optionalText() reports it as a wrong type.
    if (value.isUndefined() || value.isNull())
        return fail(QStringLiteral("缺少参数: %1").arg(QLatin1String(key)));
    if (!value.isString())
        return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
    *out = value.toString();
    if (codePoints(*out) > maxLength)
        return fail(QStringLiteral("参数过长: %1").arg(QLatin1String(key)));
    return true;
}

bool JsonBody::storedText(const char *key, QString *out, int maxLength)
{
    if (!text(key, out, maxLength))
        return false;
    // Runs after the length check, so an overlong text is reported as too long even if it also
    // holds refused characters.
    if (!userNames::isStorableText(*out))
        return fail(QStringLiteral("参数包含不允许的字符: %1").arg(QLatin1String(key)));
    return true;
}

// Takes no maximum length, so any bound is up to the caller.
bool JsonBody::optionalText(const char *key, std::optional<QString> *out)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined()) {
        out->reset();
        return true;
    }
    if (!value.isString())
        return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
    *out = value.toString();
    return true;
}

// An empty array gives an empty list, distinct from the nullopt of an absent key. Items are
// gathered in a local list, so one bad item leaves the output untouched.
bool JsonBody::optionalTextArray(const char *key, std::optional<QStringList> *out, int maxItems, int maxLength)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined()) {
        out->reset();
        return true;
    }
    if (!value.isArray())
        return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
    const QJsonArray array = value.toArray();
    // Checked before the loop, so an oversized array is turned away without looking at its items.
    if (array.size() > maxItems)
        return fail(QStringLiteral("参数过长: %1").arg(QLatin1String(key)));
    QStringList items;
    for (const QJsonValue &item : array) {
        if (!item.isString())
            return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
        if (codePoints(item.toString()) > maxLength)
            return fail(QStringLiteral("参数过长: %1").arg(QLatin1String(key)));
        items.append(item.toString());
    }
    *out = items;
    return true;
}

bool JsonBody::integer(const char *key, qint64 *out)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fail(QStringLiteral("缺少参数: %1").arg(QLatin1String(key)));
    // JSON numbers arrive as doubles: only whole values a double holds exactly are integers.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > exactLimit)
        return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
    *out = qint64(number);
    return true;
}

bool JsonBody::flag(const char *key, bool *out)
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isBool()) {
        *out = value.toBool();
        return true;
    }
    qint64 number = 0;
    // Anything but a boolean is read as an integer, which also reports a missing key or a wrong
    // type.
    if (!integer(key, &number))
        return false;
    // Other whole numbers, such as 2, are refused rather than taken as true.
    if (number != 0 && number != 1)
        return fail(QStringLiteral("参数类型错误: %1").arg(QLatin1String(key)));
    *out = number == 1;
    return true;
}
