#pragma once

#include <QByteArray>

#include <functional>

// Follows the bytes of one HTTP/1.1 connection, request after request, without keeping the
// bodies: it reads each request head (bounded), takes the declared Content-Length, compares it
// with the limit for the request's path, then counts the body bytes off until the next head.
// It only judges sizes; parsing the request for real is the HTTP library's job.
class RequestMeter
{
public:
    enum class Verdict { Ok, HeadTooLarge, BodyTooLarge, LengthRequired, Malformed };

    using BodyLimit = std::function<qint64(const QByteArray &path)>;

    RequestMeter(qint64 maxHeadBytes, BodyLimit bodyLimit);

    // Feeds the next bytes received. Once a verdict other than Ok is given it sticks.
    Verdict feed(const char *data, qsizetype size);
    Verdict verdict() const { return m_verdict; }

    // Body bytes still expected for the current request (after a BodyTooLarge verdict, what
    // the client is still going to send).
    qint64 bodyRemaining() const { return m_bodyRemaining; }
    QByteArray path() const { return m_path; }

private:
    qsizetype feedHead(const char *data, qsizetype size);
    Verdict judgeHead();

    qint64 m_maxHeadBytes;
    BodyLimit m_bodyLimit;
    QByteArray m_head;
    QByteArray m_path;
    qint64 m_bodyRemaining = 0;
    Verdict m_verdict = Verdict::Ok;
};
