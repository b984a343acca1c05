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

struct PreviewInfo
{
    QString etag;       // quoted, as the ETag header gives it
    qint64 takenAt = 0; // seconds since the epoch of its upload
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

    // Server processes sharing one database ("instances", each named by its id) and which of
    // them holds each device's rendezvous registration. An instance is alive until its
    // expires_at; a registration lives as long as the instance that holds it, which forgets it
    // itself when the device falls silent. A process alone on SQLite uses none of this.
    //
    // Marks the instance alive until expiresAt. False when it had no row (it is new, or another
    // instance dropped it as dead): the row is created, and the registrations it held are gone.
    virtual bool renewInstance(const QString &instanceId, qint64 now, qint64 expiresAt) = 0;
    // Drops the instance and every registration it holds.
    virtual void dropInstance(const QString &instanceId) = 0;
    // Drops every instance whose time has run out, with its registrations; returns how many.
    virtual int dropExpiredInstances(qint64 now) = 0;
    // The device is registered with the instance now, whichever held it before.
    virtual void recordRegistration(qint64 deviceId, const QString &instanceId, qint64 now) = 0;
    // Forgets the device's registration, if the instance still holds it.
    virtual void dropRegistration(qint64 deviceId, const QString &instanceId) = 0;
    // Records the instance as holding each of the devices that no instance holds and that
    // still exist, in one transaction: what an instance whose rows were lost still holds.
    virtual void restoreRegistrations(const QString &instanceId, const std::vector<qint64> &deviceIds,
                                      qint64 now) = 0;
    // The instance, alive at `now`, that holds the device's registration.
    virtual std::optional<QString> registrationHolder(qint64 deviceId, qint64 now) = 0;

    // A device's preview: only the latest is kept, with the tag that names its bytes.
    virtual void putFrame(qint64 deviceId, const QByteArray &jpeg, const QString &etag, qint64 now) = 0;
    virtual std::optional<QByteArray> latestFrame(qint64 deviceId) = 0;
    // The tag and time of the latest preview, without its bytes; nullopt when there is none.
    virtual std::optional<PreviewInfo> previewInfo(qint64 deviceId) = 0;
    // Forgets the device's preview; true when there was one.
    virtual bool deletePreview(qint64 deviceId) = 0;
    // Forgets the preview of every device whose last heartbeat came before `seenBefore` (or
    // never); returns how many went.
    virtual int deleteStalePreviews(qint64 seenBefore) = 0;

    // An account's clients looking at its devices: until when the latest "watching" signal
    // holds, and the signal itself.
    virtual void setWatchedUntil(qint64 userId, qint64 until) = 0;
    virtual std::optional<qint64> watchedUntil(qint64 userId) = 0;

    virtual qint64 startSession(const SessionRecord &session, bool isRelay, int qualityLevel, qint64 now) = 0;
    virtual std::optional<SessionRecord> sessionById(qint64 id) = 0;
    virtual void endSession(qint64 id, int status, qint64 now) = 0;
};
