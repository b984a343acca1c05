// Arbitrary bytes of one connection through the request meter that guards the account server,
// arriving all at once and in arbitrary pieces, read the way the guard reads them. Whatever the
// pieces, the requests it lets through and its final decision must be the same; and every
// request it lets through must be one that no HTTP parser can read another way: CRLF line ends
// only, no continuation lines, header names of token characters, no chunked body, and exactly
// the body its one Content-Length declares.
#include "api/RequestMeter.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Verdict = RequestMeter::Verdict;

struct Request
{
    qsizetype end = 0;
    bool wantsClose = false;
    QByteArray path;
    bool operator==(const Request &) const = default;
};

struct Reading
{
    std::vector<Request> requests;
    Verdict verdict = Verdict::Ok;
};

void check(bool condition)
{
    if (!condition)
        abort();
}

// The body limit depends on the path, as the server's does (smaller, to be reached often).
qint64 bodyLimit(const QByteArray &path)
{
    return path == "/api/v1/frame/upload" ? 4096 : 256;
}

// step 0: everything at once; otherwise pieces of pseudo-random sizes up to 300 bytes.
Reading meter(const QByteArray &stream, qint64 maxHead, uint32_t seed)
{
    RequestMeter meter(maxHead, bodyLimit);
    Reading reading;
    qsizetype pos = 0;
    qsizetype received = 0;
    while (received < stream.size() && meter.verdict() == Verdict::Ok) {
        if (seed == 0) {
            received = stream.size();
        } else {
            seed = seed * 1103515245u + 12345u;
            received = std::min<qsizetype>(stream.size(), received + 1 + (seed >> 16) % 300);
        }
        while (pos < received && meter.verdict() == Verdict::Ok) {
            const qsizetype used = meter.take(stream.constData() + pos, received - pos);
            check(used > 0 && used <= received - pos);
            if (meter.verdict() != Verdict::Ok)
                break;
            pos += used;
            if (meter.requestEnded())
                reading.requests.push_back({pos, meter.wantsClose(), meter.path()});
        }
    }
    reading.verdict = meter.verdict();
    return reading;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Checks one request let through, head and body, from first to last byte.
void checkAccepted(QByteArray request)
{
    while (request.startsWith("\r\n"))
        request.remove(0, 2);
    if (request.isEmpty())
        return; // blank lines between requests
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    check(headEnd > 0);
    const QList<QByteArray> lines = request.left(headEnd).split('\n');
    qint64 length = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (i + 1 < lines.size()) {
            check(line.endsWith('\r'));
            line.chop(1);
        }
        check(!line.contains('\r') && !line.isEmpty());
        for (char c : line)
            check(c == '\t' || (uchar(c) >= 0x20 && uchar(c) != 0x7f));
        if (i == 0) {
            check(line.count(' ') == 2 && line.contains(" /"));
            check(line.endsWith(" HTTP/1.1") || line.endsWith(" HTTP/1.0"));
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        check(colon > 0);
        const QByteArray name = line.left(colon).toLower();
        check(std::all_of(name.begin(), name.end(), isTokenChar));
        check(name != "transfer-encoding" && name != "upgrade");
        if (name == "content-length") {
            const qint64 value = line.mid(colon + 1).trimmed().toLongLong();
            check(length < 0 || length == value);
            length = value;
        }
    }
    check(request.size() - headEnd - 4 == std::max<qint64>(length, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the head limit; second: the seed of the piece sizes.
    static constexpr qint64 headLimits[] = {16, 256, 16 * 1024};
    const qint64 maxHead = headLimits[data[0] % std::size(headLimits)];
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Reading whole = meter(stream, maxHead, 0);
    const Reading pieces = meter(stream, maxHead, data[1] | 1u);

    check(whole.requests == pieces.requests);
    // A head refused while incomplete may be refused as malformed before it grows too large.
    const auto refused = [](Verdict v) { return v == Verdict::HeadTooLarge || v == Verdict::Malformed; };
    check(whole.verdict == pieces.verdict || (refused(whole.verdict) && refused(pieces.verdict)));

    qsizetype start = 0;
    for (const Request &request : whole.requests) {
        checkAccepted(stream.mid(start, request.end - start));
        start = request.end;
    }
    return 0;
}
