#pragma once

#include "AccountHandlers.h"
#include "ApiTypes.h"
#include "Authenticator.h"
#include "DeviceHandlers.h"
#include "LoginThrottle.h"
#include "ServerConfig.h"
#include "SessionHandlers.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <optional>

class DeviceSecretListener;
class RelayIssuer;
class Store;

// The REST API as plain functions of a request: routing, the bearer check, JSON parsing and
// the catch-all that keeps database failures from reaching the client as anything but an
// envelope. Knows nothing of HTTP libraries.
class ApiService : public QObject
{
    Q_OBJECT
public:
    ApiService(Store &store, const ServerConfig &config, QObject *parent = nullptr);

    using Reply = AccountHandlers::Reply;

    // Answers through reply, at once or later (sign-in waits for password hashing); reply is
    // called exactly once unless the service is destroyed first.
    void handle(const ApiRequest &request, const Reply &reply);

    const ServerConfig &config() const { return m_config; }

    // The relay route issues keys through this; without one it answers that relaying is off.
    void setRelayIssuer(RelayIssuer *issuer) { m_relayIssuer = issuer; }
    // Told of every device secret a bind replaces.
    void setSecretListener(DeviceSecretListener *listener) { m_secretListener = listener; }

    // The largest request body a path accepts; the connection layer enforces it.
    static qint64 bodyLimit(const QByteArray &path);

private:
    enum class Endpoint {
        Register,
        Login,
        Devices,
        Bind,
        Heartbeat,
        Upload,
        SessionStart,
        SessionEnd,
        Relay,
        Preview,
        DeletePreview,
        Watching,
    };

    // Each exact path with its endpoint and method.
    static const QHash<QString, std::pair<Endpoint, QByteArray>> &routes();
    // The endpoint of a path with a device id in it (relay, preview) and its method; nullopt
    // for no such path. The id goes to *deviceId, and *pathKnown tells a wrong method from a
    // path that is none.
    static std::optional<Endpoint> deviceRoute(const QString &path, const QByteArray &method, QString *deviceId,
                                               bool *pathKnown);
    // The route pattern a path counts under in the metrics.
    static QString routeOf(const QString &path);
    void serve(const ApiRequest &request, const Reply &reply);

    void dispatch(Endpoint endpoint, const ApiRequest &request, qint64 now, const Reply &reply);
    // The endpoints that read no body; false for one that does.
    bool dispatchWithoutBody(Endpoint endpoint, qint64 user, const ApiRequest &request, qint64 now,
                             const Reply &reply);
    // Forgets the previews of devices gone offline.
    void sweepPreviews();

    Store &m_store;
    ServerConfig m_config;
    Authenticator m_auth;
    LoginThrottle m_throttle;
    QThreadPool m_hashing;
    QThreadPool m_registering;
    AccountHandlers m_accounts;
    DeviceHandlers m_devices;
    SessionHandlers m_sessions;
    RelayIssuer *m_relayIssuer = nullptr;
    DeviceSecretListener *m_secretListener = nullptr;
    QTimer m_previewSweep;
};
