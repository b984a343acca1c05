#pragma once

#include "DevicePreview.h"
#include "ServiceResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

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

    // The operations below answer with their outcome and never throw. Sign-in, registration,
    // device list and binding carry the text a page shows: the success text, the backend's
    // reason, or "网络错误: " and the error's description. Heartbeat, upload and the session
    // records carry no text.

    // Signs in or registers; on success the session is held, saved and changed() emitted.
    QCoro::Task<ServiceResult<>> login(const QString &account, const QString &password);
    QCoro::Task<ServiceResult<>> registerUser(const QString &username, const QString &email, const QString &password);
    // The account's device records in the backend's order.
    QCoro::Task<ServiceResult<QList<QJsonObject>>> listDevices();
    // Binds this machine for `role` ("host", else the viewer); the value is the device id the
    // backend gave, nothing when its answer named none. The device secret the backend issues
    // with it is kept sealed in the data directory for the rendezvous client (DeviceSecrets.h).
    // A host gives its identity's `fingerprint` (64 hex digits) for the account's viewers to
    // check it against.
    // (Coroutines: the arguments are taken by value, as the caller's may be gone on resumption.)
    QCoro::Task<ServiceResult<std::optional<QString>>> bindDevice(QString role, QString fingerprint = {});
    // A host repeats its `fingerprint`, so a record bound before it had one, or whose key was
    // replaced, is brought up to date.
    // With `addresses` ("IP:port"), where the host listens on its own networks.
    // The value: whether a client of the account is looking at its devices (and so wants previews).
    QCoro::Task<ServiceResult<bool>> sendHeartbeat(QString deviceId, QString fingerprint = {},
                                                   QStringList addresses = {});
    // The value: whether the picture was kept, which it is only while a client of the account is
    // looking.
    QCoro::Task<ServiceResult<bool>> uploadFrame(const QString &deviceId, const QByteArray &jpeg);
    // Forgets the device's stored preview at the backend.
    QCoro::Task<ServiceResult<>> deletePreview(QString deviceId);
    // The device's latest preview; with the `etag` of the picture held, an unchanged one comes
    // back as Unchanged without its bytes. A failure is a failed request, not a missing picture.
    QCoro::Task<ServiceResult<DevicePreview>> fetchPreview(QString deviceId, QByteArray etag = {});
    // Tells the backend that this client is looking at the account's devices now; the value is
    // how many seconds that holds.
    QCoro::Task<ServiceResult<int>> sendWatching();
    // The backend's id of the session record it opened.
    QCoro::Task<ServiceResult<qint64>> startSession(const QString &controlDeviceId);
    QCoro::Task<ServiceResult<>> endSession(qint64 sessionId, SessionOutcome outcome);

    // This machine's identifier; a failure of the data directory or of the identifier file
    // carries the error's description.
    QCoro::Task<ServiceResult<QString>> getMachineId();

    // How long the backend calls wait for an answer: `longLimit` for sign-in, registration,
    // device list, binding, upload and preview, `shortLimit` for heartbeat, watching, preview
    // deletion and session start/end.
    void setTimeLimits(std::chrono::milliseconds longLimit, std::chrono::milliseconds shortLimit);

signals:
    void changed();

private:
    enum class Limit { Long, Short };

    QCoro::Task<> restoreFromFile();
    QCoro::Task<ServiceResult<>> saveSession();
    void setUser(std::optional<QByteArray> compactJson);
    QCoro::Task<ServiceResult<>> signIn(QString suffix, QByteArray body, QString successText, QString failureText);
    QCoro::Task<ServiceResult<>> postForCode(QString suffix, QByteArray body, Limit which);
    // A POST whose answer's "data" tells whether a client of the account is watching.
    QCoro::Task<ServiceResult<bool>> postForWatched(QString suffix, QByteArray body, Limit which);
    QCoro::Task<QString> readMachineId();
    QCoro::Task<> keepDeviceSecret(QString deviceId, std::optional<QString> encoded);
    std::chrono::milliseconds limit(Limit which) const;
    QString previewUrl(const QString &deviceId) const;
    static QString genUuid();

    QString m_serverUrl;
    std::optional<QString> m_token;
    std::optional<QJsonObject> m_user;
    std::optional<QByteArray> m_userJson; // the record exactly as received, for the session file
    std::optional<QString> m_machineId;
    std::unique_ptr<TokenProtector> m_protector;
    std::chrono::milliseconds m_longLimit{10000};
    std::chrono::milliseconds m_shortLimit{8000};
};
