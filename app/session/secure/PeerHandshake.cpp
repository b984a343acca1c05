/*
 * Runs the part of a handshake both sides share: it wires the socket's signals to the subclass,
 * enforces a deadline, takes whole greetings and messages off the socket and reports the end once.
 * start() connects everything, then calls begin(); from there onReadable() and onEncrypted() drive
 * the subclass until succeed() or fail(). Both set m_done through finish(), so whichever outcome
 * comes first stands and later ones are ignored.
 */
#include "PeerHandshake.h"

#include "SecureLog.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <sodium.h>

PeerHandshake::PeerHandshake(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(Error::TimedOut); });
}

void PeerHandshake::start(QSslSocket *socket)
{
    m_socket = socket;
    connect(socket, &QSslSocket::readyRead, this, [this] {
        if (!m_done)
            onReadable();
    });
    connect(socket, &QSslSocket::encrypted, this, [this] {
        if (!m_done)
            onEncrypted();
    });
    connect(socket, &QSslSocket::errorOccurred, this, &PeerHandshake::onSocketError);
    connect(socket, &QSslSocket::disconnected, this, [this] { fail(Error::Closed); });
    m_deadline.start(m_deadlineLength);
    begin();
    // Bytes that arrived before the connections above were made raise no new readyRead, so they
    // are offered once by hand.
    if (!m_done && socket->bytesAvailable() > 0)
        onReadable();
}

QSslConfiguration PeerHandshake::tlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    // Nothing about the peer is taken from a certificate authority: the viewer pins the host's
    // key itself, and the host knows its viewers by the password check.
    configuration.setCaCertificates({});
    return configuration;
}

std::optional<PeerGreeting> PeerHandshake::takeGreeting(PeerGreeting::Role from)
{
    // Nothing is consumed until all 24 bytes are there. An empty result means either that or a
    // failure already reported, so the caller just returns.
    if (m_socket->bytesAvailable() < PeerGreeting::kSize)
        return std::nullopt;
    PeerGreeting greeting;
    switch (PeerGreeting::parse(m_socket->read(PeerGreeting::kSize), from, &greeting)) {
    case PeerGreeting::Parse::NotPeer:
        fail(Error::NotPeer);
        return std::nullopt;
    case PeerGreeting::Parse::OtherVersion:
        fail(Error::IncompatibleVersion);
        return std::nullopt;
    case PeerGreeting::Parse::Ok:
        break;
    }
    return greeting;
}

std::optional<QByteArray> PeerHandshake::takeMessage()
{
    QByteArray payload;
    switch (HandshakeMessage::readFramed(*m_socket, &payload)) {
    case HandshakeMessage::Read::Incomplete:
        return std::nullopt;
    case HandshakeMessage::Read::Oversized:
        fail(Error::Malformed);
        return std::nullopt;
    case HandshakeMessage::Read::Message:
        break;
    }
    return payload;
}

void PeerHandshake::send(const QByteArray &payload)
{
    HandshakeMessage::writeFramed(*m_socket, payload);
    m_socket->flush();
}

QByteArray PeerHandshake::orUnguessable(QByteArray secret)
{
    // A random secret lets the password check run its normal course and end as a wrong password.
    if (secret.isEmpty()) {
        secret.resize(32);
        randombytes_buf(secret.data(), size_t(secret.size()));
    }
    return secret;
}

void PeerHandshake::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        fail(Error::TlsFailed, m_socket->errorString());
        return;
    default:
        fail(Error::Closed, m_socket->errorString());
        return;
    }
}

void PeerHandshake::succeed()
{
    if (m_done)
        return;
    finish();
    emit succeeded();
}

void PeerHandshake::fail(Error error, const QString &detail)
{
    if (m_done)
        return;
    m_error = error;
    m_errorDetail = detail;
    // Runs before finish() and the signal, so the subclass has recorded the failure by the time
    // failed() is heard.
    onFailing();
    finish();
    qCDebug(lcSecure) << "handshake with" << m_socket->peerAddress().toString() << "failed:" << error << detail;
    emit failed(error);
}

void PeerHandshake::finish()
{
    m_done = true;
    m_deadline.stop();
    // Drops only the signal connections to this object; the network connection is not closed here.
    m_socket->disconnect(this);
}
