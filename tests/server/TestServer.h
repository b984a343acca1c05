#pragma once

#include "ScratchPostgres.h"

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <memory>

// A real tarvo_server process on a free loopback port with a throw-away database: a SQLite file
// in a temporary folder, or a fresh PostgreSQL database when TARVO_TEST_BACKEND=postgres and
// TARVO_TEST_PG names a server.
class TestServer
{
public:
    TestServer();
    ~TestServer();

    static bool wantsPostgres();
    // Why the selected backend cannot be used here ("" when it can).
    static QString unavailableReason();

    bool start(const QStringList &extraArguments = {});
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString log() const { return m_log; }

    // Every row of every table, as text: equal snapshots mean nothing was written.
    QString snapshot();
    // The preview stored for a device (empty when none).
    QByteArray storedFrame(const QString &deviceId);

private:
    QString openReader();
    QString createPostgresDatabase();

    QProcess m_process;
    QString m_folder;
    QString m_dbArgument;
    std::unique_ptr<ScratchPostgres> m_postgres;
    QString m_readerName;
    QString m_log;
    quint16 m_port = 0;
};

// A reply of the API: the HTTP status and the parsed envelope.
struct ApiReply
{
    int httpStatus = 0;
    QJsonObject envelope;
    QString networkError;

    int code() const { return envelope.value(QStringLiteral("code")).toInt(-1); }
    bool ok() const { return envelope.value(QStringLiteral("code")).isDouble() && code() == 0; }
    QJsonObject data() const { return envelope.value(QStringLiteral("data")).toObject(); }
    QString message() const { return envelope.value(QStringLiteral("message")).toString(); }
};

// Blocking HTTP calls through QNetworkAccessManager, shaped like the client's requests.
class ApiClient
{
public:
    explicit ApiClient(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

    ApiReply post(const QString &path, const QJsonObject &body, const QString &token = {});
    ApiReply postRaw(const QString &path, const QByteArray &body, const QString &token = {});
    ApiReply get(const QString &path, const QString &token = {});
    ApiReply send(const QByteArray &method, const QString &path, const QByteArray &body,
                  const QString &token);

    // Registers and returns the token ("" on failure).
    QString registerUser(const QString &name, const QString &password = QStringLiteral("password1"),
                         const QString &email = {});
    // Binds a device and returns its id ("" on failure).
    QString bind(const QString &token, const QString &uuid);

private:
    QString m_baseUrl;
};
