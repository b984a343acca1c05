#pragma once

#include "AuthService.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

// The backend's record of one remote session: opened once the connection is up, ended exactly
// once however the session ends. A record the backend opens only after its session is gone is
// ended at once, so none is left open.
class SessionRecord : public QObject
{
    Q_OBJECT

public:
    // `auth` may be null: the record then does nothing and open() answers at once.
    SessionRecord(const QString &deviceId, AuthService *auth, QObject *parent = nullptr);
    ~SessionRecord() override;

    // Asks the backend for a record (when there is a device id and a service); `answered` runs
    // once the backend has answered, whatever it answered, unless this record is gone by then.
    void open(std::function<void()> answered);
    // Ends the record once; later calls, and calls before it opened, do nothing more.
    void end(AuthService::SessionOutcome outcome);
    // True once end() was called.
    bool isEnded() const { return m_ended; }

private:
    const QString m_deviceId;
    QPointer<AuthService> m_auth;
    std::optional<qint64> m_id;
    bool m_ended = false;
};
