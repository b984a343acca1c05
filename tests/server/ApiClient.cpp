/*
 * Turns each API call into one blocking HTTP request and its answer into an ApiReply. post,
 * postRaw and get all go through send, which runs a local event loop until the reply has finished.
 * registerUser and bind build on post and pick single values out of the envelope's data. The
 * network manager lives only for one send, so no connection is carried from one call to the next.
 */
#include "ApiClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

QByteArray ApiReply::header(const QByteArray &name) const
{
    // Header names match without regard to case, and the first match wins when a header is
    // repeated.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

ApiReply ApiClient::send(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token,
                         const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_baseUrl + path));
    // Set before the caller's headers, so a Content-Type among those replaces it.
    if (method != "GET")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Null and empty differ here: the default {} sends no Authorization header, while "" sends a
    // Bearer header with an empty token.
    if (!token.isNull())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // A stalled transfer is aborted after 30 seconds, which also emits finished and so ends the
    // loop below.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    ApiReply result;
    // Without an HTTP answer the attribute is invalid and becomes 0, which later tells a transport
    // failure from an HTTP error such as 404.
    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    // A body that is no JSON object gives an empty envelope, so code() is -1 and ok() is false.
    result.envelope = QJsonDocument::fromJson(bytes).object();
    result.body = bytes;
    for (const QNetworkReply::RawHeaderPair &line : reply->rawHeaderPairs())
        result.headers.append({line.first, line.second});
    if (reply->error() != QNetworkReply::NoError && result.httpStatus == 0)
        result.networkError = reply->errorString();
    reply->deleteLater();
    return result;
}

ApiReply ApiClient::post(const QString &path, const QJsonObject &body, const QString &token)
{
    return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
}

ApiReply ApiClient::postRaw(const QString &path, const QByteArray &body, const QString &token)
{
    return send("POST", path, body, token);
}

ApiReply ApiClient::get(const QString &path, const QString &token)
{
    return send("GET", path, {}, token);
}

QString ApiClient::registerUser(const QString &name, const QString &password, const QString &email)
{
    const ApiReply reply = post(
        QStringLiteral("/api/v1/register"),
        {{QStringLiteral("username"), name}, {QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    return reply.ok() ? reply.data().value(QStringLiteral("token")).toString() : QString();
}

QString ApiClient::bind(const QString &token, const QString &uuid, QByteArray *secret)
{
    const ApiReply reply = post(QStringLiteral("/api/v1/device/bind"),
                                {{QStringLiteral("uuid"), uuid},
                                 {QStringLiteral("name"), QStringLiteral("被控端-") + uuid.left(6)},
                                 {QStringLiteral("os_type"), QStringLiteral("linux")},
                                 {QStringLiteral("hostname"), QStringLiteral("bench")}},
                                token);
    // Written whenever the caller passed a pointer, so a reply without a secret leaves it empty
    // rather than unchanged.
    if (secret)
        *secret = QByteArray::fromBase64(reply.data().value(QStringLiteral("device_secret")).toString().toLatin1());
    return reply.ok() ? reply.data().value(QStringLiteral("device_id")).toString() : QString();
}
