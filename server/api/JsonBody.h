#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Strict reader of a request's JSON object: each field must be present with the expected JSON
// type. The first problem found is kept as the user-facing message.
class JsonBody
{
public:
    // nullopt when the bytes are not UTF-8 JSON holding one object.
    static std::optional<JsonBody> parse(const QByteArray &bytes);

    // A string of at most maxLength characters (code points).
    bool text(const char *key, QString *out, int maxLength);
    // The same, for text that is kept and shown: control characters, unpaired surrogates and
    // noncharacters are refused.
    bool storedText(const char *key, QString *out, int maxLength);
    // A string that may be left out: nullopt when the key is absent. Present, it must be a
    // string; null is refused like any other type.
    bool optionalText(const char *key, std::optional<QString> *out);
    // An array of strings that may be left out: nullopt when absent. Present, it must be an
    // array of at most maxItems strings of at most maxLength characters each.
    bool optionalTextArray(const char *key, std::optional<QStringList> *out, int maxItems, int maxLength);
    bool integer(const char *key, qint64 *out);
    // A JSON number 0/1 or true/false.
    bool flag(const char *key, bool *out);

    QString error() const { return m_error; }

private:
    explicit JsonBody(const QJsonObject &object)
        : m_object(object)
    {
    }
    bool fail(const QString &message);

    QJsonObject m_object;
    QString m_error;
};
