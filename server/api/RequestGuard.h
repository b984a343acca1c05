#pragma once

#include "RequestMeter.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;

// Watches one accepted connection on behalf of the HTTP library, which would otherwise buffer
// a request body of any size. It sees each chunk before the library reads it; when a request
// is too large it takes the connection over, answers with a failure envelope, discards what the
// client is still sending and closes. It also closes connections that stay idle.
class RequestGuard : public QObject
{
    Q_OBJECT
public:
    RequestGuard(QTcpSocket *socket, RequestMeter::BodyLimit bodyLimit);

    // Call once the HTTP library has connected to the socket: lets the guard tell the bytes
    // the library left unread apart from new ones.
    void followLibrary();

    static constexpr qint64 maxHeadBytes = 16 * 1024;
    // Generous: a sign-in may wait behind other password hashes without any bytes moving.
    static constexpr int idleMilliseconds = 60000;

private:
    void beforeLibraryReads();
    void afterLibraryReads();
    void refuse(RequestMeter::Verdict verdict);
    void drain();

    QTcpSocket *m_socket;
    RequestMeter m_meter;
    qint64 m_leftUnread = 0;
    bool m_refused = false;
    QTimer m_idle;
};
