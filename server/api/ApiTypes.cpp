#include "ApiTypes.h"

#include <QJsonDocument>

ApiResponse ApiResponse::success(const QJsonObject &data)
{
    return {200,
            {{QStringLiteral("code"), 0},
             {QStringLiteral("data"), data},
             {QStringLiteral("message"), QStringLiteral("成功")}}};
}

// The failure code repeats the HTTP status so that the envelope alone says what went wrong.
ApiResponse ApiResponse::failure(int httpStatus, const QString &message)
{
    return {httpStatus,
            {{QStringLiteral("code"), httpStatus},
             {QStringLiteral("data"), QJsonObject()},
             {QStringLiteral("message"), message}}};
}

ApiResponse ApiResponse::text(int httpStatus, const QByteArray &text)
{
    ApiResponse response{httpStatus, {}};
    response.plainText = text;
    return response;
}

QByteArray ApiResponse::body() const
{
    if (!plainText.isNull())
        return plainText;
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QByteArray ApiResponse::contentType() const
{
    // The version names the Prometheus text format, which /metrics writes.
    return plainText.isNull() ? "application/json" : "text/plain; version=0.0.4; charset=utf-8";
}
