#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <stdexcept>
#include <vector>

// A failure of the database itself (connection lost, constraint we did not expect). The API
// layer turns it into a generic server-error envelope; nothing about it reaches the client.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct UserRecord
{
    qint64 id = 0;
    QString username;
    QString email; // "" when the user gave none
    QString passwordHash;
    int deviceQuota = 0;
};

struct DeviceRecord
{
    qint64 id = 0;
    qint64 userId = 0;
    QString uuid;
    QString name;
    QString osType;
    QString hostname;
    std::optional<qint64> lastSeen; // seconds since the epoch of the last heartbeat
    // SHA-256 of the host's certificate key (SPKI) as 64 lower-case hex digits, when reported.
    std::optional<QString> fingerprint;
    // Where the host listens on its own networks ("IP:port"), as its latest heartbeat said.
    QStringList addresses;
};

struct SessionRecord
{
    qint64 id = 0;
    qint64 userId = 0;
    qint64 controlDeviceId = 0;
    std::optional<qint64> targetDeviceId;
    std::optional<int> status; // set when the session ended
};

struct NewUser
{
    QString username;
    QString usernameKey; // case-folded, what uniqueness is judged on
    QString email;       // case-folded; "" for none
    QString passwordHash;
    int deviceQuota = 0;
};

enum class CreateUserOutcome { Created, UsernameTaken, EmailTaken };

// Persistent state of the account service. Times are seconds since the epoch, passed in by the
// caller so that one request uses one clock reading.
class Store
{
public:
    virtual ~Store() = default;

    // Asks the database a trivial question; throws StoreError when it does not answer.
    virtual void ping() = 0;

    virtual CreateUserOutcome createUser(const NewUser &user, qint64 now, qint64 *id) = 0;
    virtual std::optional<UserRecord> userById(qint64 id) = 0;
    virtual std::optional<UserRecord> userByNameKey(const QString &usernameKey) = 0;
    virtual std::optional<UserRecord> userByEmail(const QString &email) = 0;
    // Every account's username key, for look-alike checks at registration.
    virtual std::vector<QString> usernameKeys() = 0;

    virtual void addToken(const QByteArray &digest, qint64 userId, qint64 now, qint64 expiresAt) = 0;
    virtual std::optional<qint64> userForToken(const QByteArray &digest, qint64 now) = 0;
    virtual int deleteExpiredTokens(qint64 now) = 0;

    virtual std::vector<DeviceRecord> devicesOf(qint64 userId) = 0;
    virtual int deviceCount(qint64 userId) = 0;
    // Devices of every account whose last heartbeat came at `since` or later.
    virtual int devicesSeenSince(qint64 since) = 0;
    virtual std::optional<DeviceRecord> deviceById(qint64 id) = 0;
    virtual std::optional<DeviceRecord> deviceByUuid(qint64 userId, const QString &uuid) = 0;
    virtual qint64 addDevice(const DeviceRecord &device, qint64 now) = 0;
    // Name, OS and host name; the fingerprint only when the record carries one.
    virtual void updateDeviceInfo(const DeviceRecord &device) = 0;
    // A heartbeat; a fingerprint or address list given replaces the stored one, none leaves it
    // as it is.
    virtual void touchDevice(qint64 deviceId, qint64 now, const std::optional<QString> &fingerprint,
                             const std::optional<QStringList> &addresses = std::nullopt) = 0;
    // The key of the device's rendezvous datagrams. Kept apart from DeviceRecord so that no
    // listing or log of devices can carry it by accident.
    virtual void setDeviceSecret(qint64 deviceId, const QByteArray &secret) = 0;
    // nullopt when the device does not exist or has no secret yet.
    virtual std::optional<QByteArray> deviceSecret(qint64 deviceId) = 0;

    virtual void putFrame(qint64 deviceId, const QByteArray &jpeg, qint64 now) = 0;
    virtual std::optional<QByteArray> latestFrame(qint64 deviceId) = 0;

    virtual qint64 startSession(const SessionRecord &session, bool isRelay, int qualityLevel, qint64 now) = 0;
    virtual std::optional<SessionRecord> sessionById(qint64 id) = 0;
    virtual void endSession(qint64 id, int status, qint64 now) = 0;
};
