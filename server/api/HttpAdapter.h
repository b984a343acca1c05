#pragma once

#include "ApiTypes.h"
#include "RequestMeter.h"

#include <QHostAddress>
#include <QObject>

#include <functional>

class ApiService;
class LimitedTcpServer;
class QHttpServer;
struct ServerConfig;

// The one place that talks to Qt's HTTP server (a preview in Qt 6.4 whose API changes in later
// versions): turns its requests into ApiRequests and ApiResponses back into HTTP.
class HttpAdapter : public QObject
{
    Q_OBJECT
public:
    using Reply = std::function<void(const ApiResponse &)>;
    using Handler = std::function<void(const ApiRequest &, const Reply &)>;

    // Serves the account API.
    HttpAdapter(ApiService *api, QObject *parent = nullptr);
    // Serves any handler with the API's connection limits (config) and body limits.
    HttpAdapter(Handler handler, const ServerConfig &config, RequestMeter::BodyLimit bodyLimit,
                QObject *parent = nullptr);

    // Serves HTTPS with the PEM certificate (chain) and private key files; call before listen().
    bool enableTls(const QString &certificateFile, const QString &keyFile, QString *error);

    // Listens on the address; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);

private:
    Handler m_handler;
    QHttpServer *m_http;
    LimitedTcpServer *m_tcp;
};
