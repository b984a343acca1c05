#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class TokenProtector;

// The account service: the signed-in session and its file, the only client of the backend
// REST API, and this machine's identifier. Emits changed() after a restore that read the
// session file, after a successful login or registration, and after every logout.
class AuthService : public QObject
{
    Q_OBJECT

public:
    // How a remote session ended, as the backend records it ("status" of a session's end).
    enum class SessionOutcome { Ended = 0, Failed = 2 };

    struct BindResult
    {
        bool ok = false;
        QString message;
        std::optional<QString> deviceId;
    };

    explicit AuthService(QObject *parent = nullptr);
    ~AuthService() override;

    static QString defaultServerUrl();
    static QString retiredHostMarker();

    QString serverUrl() const;
    void setServerUrl(const QString &url);

    std::optional<QString> token() const;
    std::optional<QJsonObject> user() const;
    bool isLoggedIn() const;
    QString username() const;
    std::optional<QJsonObject> quota() const;

    QCoro::Task<> restoreSession();
    QCoro::Task<> logout();

    QCoro::Task<std::pair<bool, QString>> login(const QString &account, const QString &password);
    QCoro::Task<std::pair<bool, QString>> registerUser(const QString &username, const QString &email,
                                                       const QString &password);
    QCoro::Task<std::pair<bool, QList<QJsonObject>>> listDevices();
    // Why the last listDevices() failed, as a user reads it: the backend's message, or
    // "网络错误: " and the error's description; "" after a success.
    QString deviceListError() const { return m_deviceListError; }
    QCoro::Task<BindResult> bindDevice(const QString &role);
    QCoro::Task<bool> sendHeartbeat(const QString &deviceId);
    QCoro::Task<bool> uploadFrame(const QString &deviceId, const QByteArray &jpeg);
    QCoro::Task<std::optional<qint64>> startSession(const QString &controlDeviceId);
    QCoro::Task<bool> endSession(qint64 sessionId, SessionOutcome outcome);

    // Throws std::exception subclasses when the data directory or the identifier file fails.
    QCoro::Task<QString> getMachineId();

    // How long the backend calls wait for an answer: `longLimit` for sign-in, registration,
    // device list, binding and upload, `shortLimit` for heartbeat and session start/end.
    void setTimeLimits(std::chrono::milliseconds longLimit, std::chrono::milliseconds shortLimit);

signals:
    void changed();

private:
    enum class Limit { Long, Short };

    QCoro::Task<> restoreFromFile();
    QCoro::Task<> saveSession();
    void setUser(std::optional<QByteArray> compactJson);
    QCoro::Task<std::pair<bool, QString>> signIn(QString suffix, QByteArray body, QString successText,
                                                 QString failureText);
    QCoro::Task<bool> postForCode(QString suffix, QByteArray body, Limit which);
    std::chrono::milliseconds limit(Limit which) const;
    static QString genUuid();

    QString m_serverUrl;
    std::optional<QString> m_token;
    std::optional<QJsonObject> m_user;
    std::optional<QByteArray> m_userJson; // the record exactly as received, for the session file
    std::optional<QString> m_machineId;
    QString m_deviceListError;
    std::unique_ptr<TokenProtector> m_protector;
    std::chrono::milliseconds m_longLimit{10000};
    std::chrono::milliseconds m_shortLimit{8000};
};
