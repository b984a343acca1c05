#pragma once

#include <QHostAddress>
#include <QObject>

class ApiService;
class LimitedTcpServer;
class QHttpServer;

// The one place that talks to Qt's HTTP server (a preview in Qt 6.4 whose API changes in later
// versions): turns its requests into ApiRequests and ApiResponses back into HTTP.
class HttpAdapter : public QObject
{
    Q_OBJECT
public:
    HttpAdapter(ApiService *api, QObject *parent = nullptr);

    // Serves HTTPS with the PEM certificate (chain) and private key files; call before listen().
    bool enableTls(const QString &certificateFile, const QString &keyFile, QString *error);

    // Listens on the address; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);

private:
    ApiService *m_api;
    QHttpServer *m_http;
    LimitedTcpServer *m_tcp;
};
