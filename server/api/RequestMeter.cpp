#include "RequestMeter.h"

#include <QList>

#include <algorithm>

namespace {

// RFC 9110 "tchar": what a method and a header name may be made of.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isControl(char c)
{
    return (uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7f;
}

bool isOptionalSpace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmedSpace(QByteArray text)
{
    while (!text.isEmpty() && isOptionalSpace(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isOptionalSpace(text.back()))
        text.chop(1);
    return text;
}

bool hasCloseToken(const QByteArray &value)
{
    for (const QByteArray &item : value.split(',')) {
        if (trimmedSpace(item).compare("close", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

RequestMeter::RequestMeter(qint64 maxHeadBytes, BodyLimit bodyLimit)
    : m_maxHeadBytes(maxHeadBytes)
    , m_bodyLimit(std::move(bodyLimit))
{
}

RequestMeter::Verdict RequestMeter::feed(const char *data, qsizetype size)
{
    while (size > 0 && m_verdict == Verdict::Ok) {
        const qsizetype used = take(data, size);
        data += used;
        size -= used;
    }
    // Body bytes of a refused request that came with its head are already off the wire.
    if (m_verdict == Verdict::BodyTooLarge)
        m_bodyRemaining = std::max<qint64>(0, m_bodyRemaining - size);
    return m_verdict;
}

qsizetype RequestMeter::take(const char *data, qsizetype size)
{
    m_ended = false;
    if (m_verdict != Verdict::Ok || size <= 0)
        return 0;
    if (m_bodyRemaining > 0) {
        const qsizetype n = qsizetype(std::min<qint64>(m_bodyRemaining, size));
        m_bodyRemaining -= n;
        m_ended = m_bodyRemaining == 0;
        return n;
    }
    return feedHead(data, size);
}

// Takes bytes into the head until its blank line; returns how many it used.
qsizetype RequestMeter::feedHead(const char *data, qsizetype size)
{
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    m_head.append(data, size);
    const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        // A lone LF ends a head for lenient parsers: refused before anything could follow it.
        if (m_head.size() > m_maxHeadBytes)
            m_verdict = Verdict::HeadTooLarge;
        else if (m_head.contains("\n\n") || m_head.contains("\n\r\n"))
            m_verdict = Verdict::Malformed;
        return size;
    }
    const qsizetype headSize = end + 4;
    const qsizetype usedNow = size - (m_head.size() - headSize);
    m_head.truncate(headSize);
    m_verdict = m_head.size() > m_maxHeadBytes ? Verdict::HeadTooLarge : judgeHead();
    m_head.clear();
    m_ended = m_verdict == Verdict::Ok && m_bodyRemaining == 0;
    return usedNow;
}

RequestMeter::Verdict RequestMeter::judgeHead()
{
    m_head.chop(4);
    // Empty lines may come before a request line (after a body, some clients add CRLF).
    while (m_head.startsWith("\r\n"))
        m_head.remove(0, 2);
    m_bodyRemaining = 0;
    m_wantsClose = false;
    if (m_head.isEmpty())
        return Verdict::Ok; // nothing but line ends
    const QList<QByteArray> lines = m_head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Every line but the last ended in CRLF: each needs its CR, and no CR may stand alone.
        const QByteArray &line = lines[i];
        const bool last = i + 1 == lines.size();
        const qsizetype crs = line.count('\r');
        if (last ? crs != 0 : (crs != 1 || !line.endsWith('\r')))
            return Verdict::Malformed;
    }
    if (const Verdict v = judgeRequestLine(lines.first().chopped(lines.size() > 1 ? 1 : 0)); v != Verdict::Ok)
        return v;

    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        if (const Verdict v = judgeField(last ? lines[i] : lines[i].chopped(1), &length); v != Verdict::Ok)
            return v;
    }
    if (length > m_bodyLimit(m_path)) {
        m_bodyRemaining = length;
        return Verdict::BodyTooLarge;
    }
    m_bodyRemaining = std::max<qint64>(length, 0);
    return Verdict::Ok;
}

RequestMeter::Verdict RequestMeter::judgeRequestLine(const QByteArray &line)
{
    static const QList<QByteArray> methods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !methods.contains(parts[0]) || !parts[1].startsWith('/'))
        return Verdict::Malformed;
    const QByteArray &target = parts[1];
    if (std::any_of(target.begin(), target.end(), [](char c) { return uchar(c) <= 0x20 || uchar(c) >= 0x7f; }))
        return Verdict::Malformed;
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
        return Verdict::Malformed;
    m_wantsClose = parts[2] == "HTTP/1.0";
    const qsizetype query = target.indexOf('?');
    m_path = query < 0 ? target : target.left(query);
    return Verdict::Ok;
}

RequestMeter::Verdict RequestMeter::judgeField(const QByteArray &line, qint64 *length)
{
    const qsizetype colon = line.indexOf(':');
    // A line starting with white space continues the one before in old HTTP: refused.
    if (colon <= 0 || !isToken(QByteArrayView(line.constData(), colon)))
        return Verdict::Malformed;
    const QByteArray value = trimmedSpace(line.mid(colon + 1));
    if (std::any_of(value.begin(), value.end(), isControl))
        return Verdict::Malformed;
    const QByteArray name = line.left(colon).toLower();
    if (name == "transfer-encoding")
        return Verdict::LengthRequired; // bodies of unknown length are not accepted
    if (name == "upgrade")
        return Verdict::Malformed; // nothing here speaks another protocol
    if (name == "connection" && hasCloseToken(value))
        m_wantsClose = true;
    if (name != "content-length")
        return Verdict::Ok;
    bool ok = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 parsed = ok ? value.toLongLong(&ok) : -1;
    // Two different lengths would let us and the HTTP library see different requests.
    if (!ok || (*length >= 0 && *length != parsed))
        return Verdict::Malformed;
    *length = parsed;
    return Verdict::Ok;
}
