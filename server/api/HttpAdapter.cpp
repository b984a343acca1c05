/*
 * Carries each HTTP request from the library to a handler function and writes the handler's answer
 * back to the same connection. Limits and TLS settings are put on the TCP server first, then it
 * listens, and only then is the library bound to it. A request is copied into an ApiRequest, so an
 * answer may arrive after the library's own request object is gone. Each answer goes out only if
 * the connection still stands, and its RequestGuard is told afterwards.
 */
#include "HttpAdapter.h"

#include "ApiService.h"
#include "ClientAddress.h"
#include "DescriptorLimit.h"
#include "LimitedTcpServer.h"
#include "RequestGuard.h"
#include "ServerLogging.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>

#include <memory>

namespace {

// Descriptors kept for everything that is not a client connection (the database, logs,
// the listening socket, the event loop).
constexpr long reservedDescriptors = 64;

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// The floor keeps a small descriptor limit from leaving no connections at all. A limit of 1000
// gives 936, and 4096 gives the default 1024. A limit of 66 would leave 2, so the floor raises it
// to 8; with 10 the floor is half the limit, 5.
int connectionCap()
{
    const long limit = descriptorLimit::raise();
    // A negative result gives no number to work from, so the default cap stands.
    if (limit < 0)
        return LimitedTcpServer::defaultMaxConnections;
    const long cap = std::min<long>(LimitedTcpServer::defaultMaxConnections, limit - reservedDescriptors);
    return int(std::max<long>(cap, std::min<long>(8, limit / 2)));
}

void send(QHttpServerResponder &responder, const ApiResponse &response, bool close)
{
    // Written line by line: the library's write() takes its headers only as a fixed list.
    const QByteArray body = response.body();
    responder.writeStatusLine(QHttpServerResponder::StatusCode(response.httpStatus));
    if (response.httpStatus != 304)
        responder.writeHeader("Content-Type", response.contentType());
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    // Tells the client not to send another request on a connection that ends after this answer.
    if (close)
        responder.writeHeader("Connection", "close");
    // On a connection that stays open, the length is what tells the client where this body ends.
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeBody(body);
}

} // namespace

// The lambda holds a bare pointer, so the ApiService must live as long as requests can arrive.
HttpAdapter::HttpAdapter(ApiService *api, QObject *parent)
    : HttpAdapter([api](const ApiRequest &request, const Reply &reply) { api->handle(request, reply); },
                  api->config(), &ApiService::bodyLimit, parent)
{
}

HttpAdapter::HttpAdapter(Handler handler, const ServerConfig &config, RequestMeter::BodyLimit bodyLimit,
                         QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_http(new QHttpServer(this))
    , m_tcp(new LimitedTcpServer(std::move(bodyLimit), this))
{
    m_tcp->setMaxConnections(connectionCap());
    // The same proxy list is used here and for resolving the client address below, so both agree
    // on which peers are proxies.
    m_tcp->setMaxPerAddress(config.connectionsPerAddress, config.trustedProxies);
    // No routes are registered: every request reaches this one handler, and ApiService does
    // the routing, so the library's router rules (which change between Qt versions) never
    // matter.
    m_http->setMissingHandler([this, proxies = config.trustedProxies](const QHttpServerRequest &request,
                                                                      QHttpServerResponder &&responder) {
        const QHostAddress client = clientAddress::resolve(request.remoteAddress(), request.value("X-Forwarded-For"),
                                                           proxies);
        const ApiRequest apiRequest{methodName(request.method()), request.url().path(), request.value("Authorization"),
                                    request.body(), client.toString(), request.value("If-None-Match")};
        // The answer may come later (sign-in hashes off the loop). The responder writes to the
        // connection's LibrarySocket, so it is only used while that socket is still there and
        // connected; the guard then reads the connection's next request.
        auto kept = std::make_shared<QHttpServerResponder>(std::move(responder));
        // Becomes null when the socket is deleted, which lets a late answer notice that its
        // connection is gone.
        QPointer<QTcpSocket> socket = kept->socket();
        m_handler(apiRequest,
                      [kept, socket, method = apiRequest.method, path = apiRequest.path](const ApiResponse &response) {
                          // Logged before the connection is checked, so an answer whose client has
                          // left still shows up.
                          qCDebug(lcHttp, "%s %s -> %d", method.constData(), qPrintable(printable(path)),
                                  response.httpStatus);
                          if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                              return;
                          RequestGuard *guard = RequestGuard::of(socket);
                          // Whether to close is asked before sending because it must be in the
                          // headers. The guard hears of the response only once it is written
                          // whole, or the next request could start in the middle of it.
                          send(*kept, response, guard && guard->closesAfterResponse());
                          if (guard)
                              guard->responseSent();
                      });
    });
}

// The TCP server is given the new settings only after certificate and key have both loaded; on
// failure it keeps what it had, and error, which must not be null, says why.
bool HttpAdapter::enableTls(const QString &certificateFile, const QString &keyFile, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certificateFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, keyIn.errorString());
        return false;
    }
    const QByteArray pem = keyIn.readAll();
    QSslKey key;
    // QSslKey has to be told the algorithm and is null when the PEM data does not fit it, so each
    // is tried until one loads.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    // No passphrase is supplied, so an encrypted key ends up here too.
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted PEM private key in %1").arg(keyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    m_tcp->setTls(configuration);
    return true;
}

quint16 HttpAdapter::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!m_tcp->listen(address, port)) {
        *error = m_tcp->errorString();
        return 0;
    }
    // Bound only once listening has succeeded, so a failed attempt leaves the library unattached.
    m_http->bind(m_tcp);
    // Read back from the socket, since with port 0 the system chose the number.
    return m_tcp->serverPort();
}
