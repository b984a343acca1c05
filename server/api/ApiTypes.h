#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One request as the handlers see it, free of the HTTP library's types.
struct ApiRequest
{
    QByteArray method; // "GET", "POST", …
    QString path;
    QByteArray authorization;
    QByteArray body;
    QString remoteAddress;
};

// One answer: the HTTP status plus the {"code","data","message"} envelope. Clients judge only
// the envelope; the status is there for logs and proxies.
struct ApiResponse
{
    int httpStatus = 200;
    QJsonObject envelope;
    // Set for the operator's endpoints, which answer plain text instead of an envelope.
    QByteArray plainText;

    static ApiResponse success(const QJsonObject &data);
    static ApiResponse failure(int httpStatus, const QString &message);
    static ApiResponse text(int httpStatus, const QByteArray &text);

    bool isSuccess() const { return httpStatus == 200; }
    QByteArray body() const;
    QByteArray contentType() const;
};
