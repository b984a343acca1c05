#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

// A reply of the API: the HTTP status and the parsed envelope.
struct ApiReply
{
    int httpStatus = 0;
    QJsonObject envelope;
    QString networkError;
    QByteArray body; // as it came, for answers that are no envelope
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The value of a header line; empty when there is none.
    QByteArray header(const QByteArray &name) const;

    int code() const { return envelope.value(QStringLiteral("code")).toInt(-1); }
    bool ok() const { return envelope.value(QStringLiteral("code")).isDouble() && code() == 0; }
    QJsonObject data() const { return envelope.value(QStringLiteral("data")).toObject(); }
    QString message() const { return envelope.value(QStringLiteral("message")).toString(); }
};

// Blocking HTTP calls through QNetworkAccessManager, shaped like the client's requests.
class ApiClient
{
public:
    explicit ApiClient(QString baseUrl)
        : m_baseUrl(std::move(baseUrl))
    {
    }

    ApiReply post(const QString &path, const QJsonObject &body, const QString &token = {});
    ApiReply postRaw(const QString &path, const QByteArray &body, const QString &token = {});
    ApiReply get(const QString &path, const QString &token = {});
    ApiReply send(const QByteArray &method, const QString &path, const QByteArray &body, const QString &token,
                  const QList<std::pair<QByteArray, QByteArray>> &headers = {});

    // Registers and returns the token ("" on failure).
    QString registerUser(const QString &name, const QString &password = QStringLiteral("password1"),
                         const QString &email = {});
    // Binds a device and returns its id ("" on failure), and the secret it was issued.
    QString bind(const QString &token, const QString &uuid, QByteArray *secret = nullptr);

private:
    QString m_baseUrl;
};
