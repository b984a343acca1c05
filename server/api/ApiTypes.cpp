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

QByteArray ApiResponse::body() const
{
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}
