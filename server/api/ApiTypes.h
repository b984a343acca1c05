#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

// One request as the handlers see it, free of the HTTP library's types.
struct ApiRequest
{
    QByteArray method; // "GET", "POST", …
    QString path;
    QByteArray authorization;
    QByteArray body;
    QString remoteAddress;
    QByteArray ifNoneMatch; // the If-None-Match header, for answers that carry an ETag
};

// One answer: the HTTP status plus the {"code","data","message"} envelope. Clients judge only
// the envelope; the status is there for logs and proxies.
struct ApiResponse
{
    int httpStatus = 200;
    QJsonObject envelope;
    // Set for the answers that are no envelope: the operator's plain text, a preview image,
    // or nothing at all (304); rawType says which.
    QByteArray rawBody;
    QByteArray rawType;
    // Header lines beside Content-Type (ETag, Last-Modified, Cache-Control).
    QList<std::pair<QByteArray, QByteArray>> headers;

    static ApiResponse success(const QJsonObject &data);
    static ApiResponse failure(int httpStatus, const QString &message);
    static ApiResponse text(int httpStatus, const QByteArray &text);
    static ApiResponse bytes(const QByteArray &body, const QByteArray &contentType);
    static ApiResponse notModified();

    bool isSuccess() const { return httpStatus == 200; }
    QByteArray body() const;
    QByteArray contentType() const;
};
