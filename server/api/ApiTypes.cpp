/*
 * Builds each answer in one of two shapes, a JSON envelope or a raw body with its own type. The
 * factories fill the fields, and body() and contentType() both choose the shape by whether rawType
 * is set, so the two agree.
 */
#include "ApiTypes.h"

#include <QJsonDocument>

ApiResponse ApiResponse::success(const QJsonObject &data)
{
    ApiResponse response;
    response.envelope = {{QStringLiteral("code"), 0},
                         {QStringLiteral("data"), data},
                         {QStringLiteral("message"), QStringLiteral("成功")}};
    return response;
}

// The failure code repeats the HTTP status so that the envelope alone says what went wrong.
ApiResponse ApiResponse::failure(int httpStatus, const QString &message)
{
    ApiResponse response;
    response.httpStatus = httpStatus;
    response.envelope = {{QStringLiteral("code"), httpStatus},
                         {QStringLiteral("data"), QJsonObject()},
                         {QStringLiteral("message"), message}};
    return response;
}

ApiResponse ApiResponse::text(int httpStatus, const QByteArray &text)
{
    ApiResponse response;
    response.httpStatus = httpStatus;
    response.rawBody = text;
    // The version names the Prometheus text format, which /metrics writes.
    response.rawType = "text/plain; version=0.0.4; charset=utf-8";
    return response;
}

ApiResponse ApiResponse::bytes(const QByteArray &body, const QByteArray &contentType)
{
    ApiResponse response;
    response.rawBody = body;
    response.rawType = contentType;
    return response;
}

ApiResponse ApiResponse::notModified()
{
    ApiResponse response;
    response.httpStatus = 304;
    // With rawType empty, body() would serialise the empty envelope and send "{}" along with the
    // 304.
    response.rawType = "application/octet-stream"; // no body goes with it
    return response;
}

QByteArray ApiResponse::body() const
{
    // The test is on the type and not on the body, so an empty raw body still goes out as empty
    // bytes instead of as JSON.
    if (!rawType.isEmpty())
        return rawBody;
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QByteArray ApiResponse::contentType() const
{
    return rawType.isEmpty() ? QByteArray("application/json") : rawType;
}
