#pragma once

#include <QByteArray>

#include <functional>

// Follows the bytes of one HTTP/1.1 connection, request after request, without keeping the
// bodies: it reads each request head (bounded), takes the declared Content-Length, compares it
// with the limit for the request's path, then counts the body bytes off until the next head.
// It is stricter than any HTTP parser behind it: a head it lets through can be read only one
// way (CRLF line ends only, no folded lines, header names of token characters, no control
// characters), so that it and the parser always agree on where a request ends.
class RequestMeter
{
public:
    enum class Verdict { Ok, HeadTooLarge, BodyTooLarge, LengthRequired, Malformed };

    using BodyLimit = std::function<qint64(const QByteArray &path)>;

    RequestMeter(qint64 maxHeadBytes, BodyLimit bodyLimit);

    // Feeds the next bytes received. Once a verdict other than Ok is given it sticks.
    Verdict feed(const char *data, qsizetype size);
    // Feeds bytes up to the end of the current request at most; returns how many it used.
    // requestEnded() then tells whether they completed the request.
    qsizetype take(const char *data, qsizetype size);
    Verdict verdict() const { return m_verdict; }

    // The last bytes taken completed a request (head and body).
    bool requestEnded() const { return m_ended; }
    // The head of the current request is complete and its body is still coming.
    bool inBody() const { return m_bodyRemaining > 0 && m_verdict == Verdict::Ok; }
    // The current request asked for the connection to be closed after its answer
    // ("Connection: close", or HTTP/1.0).
    bool wantsClose() const { return m_wantsClose; }
    // Body bytes still expected for the current request (after a BodyTooLarge verdict, what
    // the client is still going to send).
    qint64 bodyRemaining() const { return m_bodyRemaining; }
    QByteArray path() const { return m_path; }

private:
    qsizetype feedHead(const char *data, qsizetype size);
    Verdict judgeHead();
    Verdict judgeRequestLine(const QByteArray &line);
    Verdict judgeField(const QByteArray &line, qint64 *length);

    qint64 m_maxHeadBytes;
    BodyLimit m_bodyLimit;
    QByteArray m_head;
    QByteArray m_path;
    qint64 m_bodyRemaining = 0;
    bool m_ended = false;
    bool m_wantsClose = false;
    Verdict m_verdict = Verdict::Ok;
};
