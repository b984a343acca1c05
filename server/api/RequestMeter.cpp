#include "RequestMeter.h"

#include <QList>

#include <algorithm>

RequestMeter::RequestMeter(qint64 maxHeadBytes, BodyLimit bodyLimit)
    : m_maxHeadBytes(maxHeadBytes), m_bodyLimit(std::move(bodyLimit))
{
}

RequestMeter::Verdict RequestMeter::feed(const char *data, qsizetype size)
{
    while (size > 0 && m_verdict == Verdict::Ok) {
        if (m_bodyRemaining > 0) {
            const qsizetype n = qsizetype(std::min<qint64>(m_bodyRemaining, size));
            m_bodyRemaining -= n;
            data += n;
            size -= n;
            continue;
        }
        const qsizetype used = feedHead(data, size);
        data += used;
        size -= used;
    }
    // Body bytes of a refused request that came with its head are already off the wire.
    if (m_verdict == Verdict::BodyTooLarge)
        m_bodyRemaining = std::max<qint64>(0, m_bodyRemaining - size);
    return m_verdict;
}

// Takes bytes into the head until its blank line; returns how many it used.
qsizetype RequestMeter::feedHead(const char *data, qsizetype size)
{
    // Blank lines before a request line are allowed between requests.
    qsizetype skipped = 0;
    if (m_head.isEmpty()) {
        while (skipped < size && (data[skipped] == '\r' || data[skipped] == '\n'))
            ++skipped;
        data += skipped;
        size -= skipped;
    }
    const qsizetype searchFrom = std::max<qsizetype>(0, m_head.size() - 3);
    m_head.append(data, size);
    const qsizetype end = m_head.indexOf("\r\n\r\n", searchFrom);
    if (end < 0) {
        if (m_head.size() > m_maxHeadBytes)
            m_verdict = Verdict::HeadTooLarge;
        return skipped + size;
    }
    const qsizetype headSize = end + 4;
    const qsizetype usedNow = size - (m_head.size() - headSize);
    m_head.truncate(headSize);
    m_verdict = m_head.size() > m_maxHeadBytes ? Verdict::HeadTooLarge : judgeHead();
    m_head.clear();
    return skipped + usedNow;
}

RequestMeter::Verdict RequestMeter::judgeHead()
{
    const QList<QByteArray> lines = m_head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/'))
        return Verdict::Malformed;
    const QByteArray target = requestLine[1];
    const qsizetype query = target.indexOf('?');
    m_path = query < 0 ? target : target.left(query);

    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (line.isEmpty())
            continue;
        if (colon <= 0)
            return Verdict::Malformed;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding")
            return Verdict::LengthRequired; // bodies of unknown length are not accepted
        if (name != "content-length")
            continue;
        bool ok = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
        const qint64 parsed = ok ? value.toLongLong(&ok) : -1;
        // Two different lengths would let us and the HTTP library see different requests.
        if (!ok || (length >= 0 && length != parsed))
            return Verdict::Malformed;
        length = parsed;
    }
    if (length > m_bodyLimit(m_path)) {
        m_bodyRemaining = length;
        return Verdict::BodyTooLarge;
    }
    m_bodyRemaining = std::max<qint64>(length, 0);
    return Verdict::Ok;
}
