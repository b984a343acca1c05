// The per-request size accounting that protects the HTTP library from oversized bodies.
#include "api/RequestMeter.h"

#include <QTest>

// Registers the enum with Qt's meta-type system, which QTest needs to keep a verdict in a data
// table and hand it back through QFETCH.
Q_DECLARE_METATYPE(RequestMeter::Verdict)

namespace {

// Builds a request head that declares the given length but carries no body, so a row can declare
// 11 bytes and send none. Extra header lines must bring their own CRLF, because they are pasted in
// directly before Content-Length.
QByteArray post(const QByteArray &path, qint64 length, const QByteArray &extraHeaders = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "Content-Length: " + QByteArray::number(length)
        + "\r\n\r\n";
}

// The limit callback given to the meters. It matches the path exactly, so "/big?x=1" would get 10
// if the query were still attached; the row that declares 500 bytes there passes only when the
// query has been cut off first.
qint64 limitFor(const QByteArray &path)
{
    return path == "/big" ? 1000 : 10;
}

} // namespace

class RequestMeterTest : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void chunkingDoesNotMatter_data();
    void chunkingDoesNotMatter();
    void drainCountdown();
    void oneRequestAtATime_data();
    void oneRequestAtATime();
};

void RequestMeterTest::verdicts_data()
{
    using V = RequestMeter::Verdict;
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<RequestMeter::Verdict>("verdict");
    QTest::addColumn<QByteArray>("path");

    // The limit is inclusive: 10 declared bytes against a limit of 10 pass, while the next row is
    // refused at 11 from its head alone, before a body byte arrives.
    QTest::newRow("body at the limit") << post("/small", 10) + QByteArray(10, 'b') << V::Ok << QByteArray("/small");
    QTest::newRow("body one over the limit") << post("/small", 11) << V::BodyTooLarge << QByteArray("/small");
    QTest::newRow("larger limit for its path")
        << post("/big", 1000) + QByteArray(1000, 'b') << V::Ok << QByteArray("/big");
    QTest::newRow("query does not change the path") << post("/big?x=1", 500) << V::Ok << QByteArray("/big");
    QTest::newRow("GET without length") << QByteArray("GET /small HTTP/1.1\r\nHost: x\r\n\r\n") << V::Ok
                                        << QByteArray("/small");
    QTest::newRow("header name in any case")
        << QByteArray("POST /small HTTP/1.1\r\ncOnTeNt-LeNgTh: 11\r\n\r\n") << V::BodyTooLarge << QByteArray("/small");
    // The head also declares Content-Length: 0, yet the expected answer is still LengthRequired: a
    // transfer coding is not excused by a length beside it.
    QTest::newRow("chunked body") << post("/small", 0, "Transfer-Encoding: chunked\r\n") << V::LengthRequired
                                  << QByteArray("/small");
    QTest::newRow("negative length") << QByteArray("POST /small HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << V::Malformed
                                     << QByteArray("/small");
    QTest::newRow("length with a sign") << QByteArray("POST /small HTTP/1.1\r\nContent-Length: +5\r\n\r\n")
                                        << V::Malformed << QByteArray("/small");
    QTest::newRow("two different lengths")
        << QByteArray("POST /small HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 500\r\n\r\n") << V::Malformed
        << QByteArray("/small");
    QTest::newRow("same length twice") << QByteArray(
        "POST /small HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n12345")
                                       << V::Ok << QByteArray("/small");
    // The value has more digits than the 19 of the largest qint64, so it must come out as
    // malformed and not as a wrapped or zero length.
    QTest::newRow("length too big for a number")
        << QByteArray("POST /small HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n") << V::Malformed
        << QByteArray("/small");
    // An empty path column means that verdicts() does not check the path for this row.
    QTest::newRow("not a request line") << QByteArray("HELLO\r\n\r\n") << V::Malformed << QByteArray();
    QTest::newRow("header line without colon")
        << QByteArray("GET /small HTTP/1.1\r\nbroken\r\n\r\n") << V::Malformed << QByteArray("/small");
    // The stream is 24 + 300 = 324 bytes with no blank line, over the 200 bytes that verdicts()
    // allows for a head. The refusal therefore has to come without waiting for the head to end.
    QTest::newRow("endless head") << QByteArray("GET /small HTTP/1.1\r\nX: ") + QByteArray(300, 'h') << V::HeadTooLarge
                                  << QByteArray();
    QTest::newRow("second request too large")
        << post("/small", 3) + "abc" + post("/small", 50) << V::BodyTooLarge << QByteArray("/small");
    // The 40 body bytes are the start of another request, cut off after "Content-L". The path must
    // stay "/big", which shows that they were counted as body and not parsed.
    QTest::newRow("body bytes are not read as a head")
        << post("/big", 40) + post("/small", 5000).left(40) << V::Ok << QByteArray("/big");
    // Heads a lenient parser could read another way than we do are refused whole.
    QTest::newRow("space before the colon")
        << QByteArray("POST /small HTTP/1.1\r\nContent-Length : 5\r\n\r\n") << V::Malformed << QByteArray("/small");
    QTest::newRow("tab before the colon")
        << QByteArray("POST /small HTTP/1.1\r\nContent-Length\t: 5\r\n\r\n") << V::Malformed << QByteArray("/small");
    QTest::newRow("folded header line") << QByteArray("POST /small HTTP/1.1\r\nHost: x\r\n Content-Length: 5\r\n\r\n")
                                        << V::Malformed << QByteArray("/small");
    QTest::newRow("bare LF line ends") << QByteArray("POST /small HTTP/1.1\nContent-Length: 5\n\n") << V::Malformed
                                       << QByteArray();
    QTest::newRow("bare LF inside a head")
        << QByteArray("GET /small HTTP/1.1\r\nA: b\nContent-Length: 5\r\n\r\n") << V::Malformed << QByteArray();
    QTest::newRow("lone CR") << QByteArray("GET /small HTTP/1.1\r\nA: b\rContent-Length: 5\r\n\r\n") << V::Malformed
                             << QByteArray();
    QTest::newRow("escape in a value") << QByteArray("GET /small HTTP/1.1\r\nUser-Agent: \x1b[31mred\r\n\r\n")
                                       << V::Malformed << QByteArray("/small");
    // The explicit size of 31 is needed because the literal holds a NUL: without it QByteArray
    // would stop after "X: a". It counts 21 bytes of request line, 6 of header and 4 of line ends.
    QTest::newRow("NUL in a value") << QByteArray("GET /small HTTP/1.1\r\nX: a\0b\r\n\r\n", 31) << V::Malformed
                                    << QByteArray("/small");
    QTest::newRow("header name with a slash")
        << QByteArray("GET /small HTTP/1.1\r\nX/Y: 1\r\n\r\n") << V::Malformed << QByteArray("/small");
    QTest::newRow("tunnel method") << QByteArray("CONNECT /small HTTP/1.1\r\n\r\n") << V::Malformed << QByteArray();
    QTest::newRow("unknown version") << QByteArray("GET /small HTTP/2.0\r\n\r\n") << V::Malformed << QByteArray();
    QTest::newRow("two spaces in the request line")
        << QByteArray("GET  /small HTTP/1.1\r\n\r\n") << V::Malformed << QByteArray();
    QTest::newRow("protocol upgrade") << QByteArray(
        "GET /small HTTP/1.1\r\nConnection: upgrade\r\nUpgrade: h2c\r\n\r\n")
                                      << V::Malformed << QByteArray("/small");
    QTest::newRow("tab around a value is fine")
        << QByteArray("POST /small HTTP/1.1\r\nContent-Length:\t2 \r\n\r\n{}") << V::Ok << QByteArray("/small");
    // The blank lines follow a finished body and must be skipped. The 100 bytes declared next fit
    // "/big" but not "/small", so an Ok also shows that the new path's limit was used.
    QTest::newRow("blank lines between requests")
        << post("/small", 1) + "x\r\n\r\n" + post("/big", 100) << V::Ok << QByteArray("/big");
}

void RequestMeterTest::verdicts()
{
    QFETCH(QByteArray, stream);
    QFETCH(RequestMeter::Verdict, verdict);
    QFETCH(QByteArray, path);

    // Each row gets a fresh meter with a head limit of 200 bytes, since a meter keeps its verdict
    // from one feed() to the next.
    RequestMeter meter(200, limitFor);
    QCOMPARE(meter.feed(stream.constData(), stream.size()), verdict);
    if (!path.isEmpty())
        QCOMPARE(meter.path(), path);
    // A verdict sticks whatever follows.
    const QByteArray next = post("/small", 1) + "x";
    // The extra request would pass on its own, so a refused meter that started afresh would show
    // Ok here. In rows whose body is still incomplete, these 53 bytes simply count towards that
    // body.
    QCOMPARE(meter.feed(next.constData(), next.size()), verdict);
}

void RequestMeterTest::chunkingDoesNotMatter_data()
{
    QTest::addColumn<int>("chunk");
    // The sizes 1 to 3 cut through each line end and the blank line, while 4096 is more than the
    // 1219 bytes of the longer stream and delivers it in one call.
    for (int chunk : {1, 2, 3, 7, 64, 4096})
        QTest::addRow("%d bytes at a time", chunk) << chunk;
}

// The same stream, cut anywhere (even inside "\r\n\r\n"), gets the same answers.
void RequestMeterTest::chunkingDoesNotMatter()
{
    QFETCH(int, chunk);
    // Three requests in a row, with bodies at the limit (10), one under it (999 of 1000) and
    // empty. The last needs no body bytes, so the meter must end with nothing remaining.
    const QByteArray okStream = post("/small", 10) + QByteArray(10, 'a') + post("/big", 999) + QByteArray(999, 'b')
        + post("/small", 0);
    const QByteArray badStream = okStream + post("/small", 11);

    RequestMeter ok(200, limitFor);
    RequestMeter bad(200, limitFor);
    for (qsizetype at = 0; at < badStream.size(); at += chunk) {
        const qsizetype n = std::min<qsizetype>(chunk, badStream.size() - at);
        // The good meter gets just the part of a piece that lies inside its own stream. With
        // 64-byte pieces the one at offset 1152 gives it 14 bytes, up to 1166, while the bad meter
        // gets all 64.
        if (at < okStream.size())
            ok.feed(okStream.constData() + at, std::min<qsizetype>(n, okStream.size() - at));
        bad.feed(badStream.constData() + at, n);
    }
    QCOMPARE(ok.verdict(), RequestMeter::Verdict::Ok);
    QCOMPARE(ok.bodyRemaining(), 0);
    QCOMPARE(bad.verdict(), RequestMeter::Verdict::BodyTooLarge);
}

// After refusing, the meter tells how much of the refused body the client will still send.
void RequestMeterTest::drainCountdown()
{
    RequestMeter meter(200, limitFor);
    const QByteArray start = post("/small", 100) + QByteArray(30, 'x');
    QCOMPARE(meter.feed(start.constData(), start.size()), RequestMeter::Verdict::BodyTooLarge);
    // The refused head declared 100 bytes and 30 came in the same call, so 70 are left; bytes
    // after the refusal keep counting down.
    QCOMPARE(meter.bodyRemaining(), 70);
    const QByteArray more(50, 'y');
    meter.feed(more.constData(), more.size());
    QCOMPARE(meter.bodyRemaining(), 20);
    meter.feed(more.constData(), more.size());
    // Only 20 bytes were left when these 50 arrived: the count stops at 0 and does not go to -30.
    QCOMPARE(meter.bodyRemaining(), 0);
}

// take() stops at the end of the first request: the guard hands the library exactly that.
void RequestMeterTest::oneRequestAtATime_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("wantsClose");

    QTest::newRow("with a body") << post("/small", 3) + "abc" << false;
    QTest::newRow("without a body") << QByteArray("GET /small HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    // The close option stands second in a list and has a capital letter, so the header must be
    // split at commas and compared without regard to case.
    QTest::newRow("asks to close") << QByteArray("GET /small HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n")
                                   << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /small HTTP/1.0\r\n\r\n") << true;
}

void RequestMeterTest::oneRequestAtATime()
{
    QFETCH(QByteArray, first);
    QFETCH(bool, wantsClose);

    const QByteArray stream = first + post("/small", 2) + "{}";
    RequestMeter meter(200, limitFor);
    qsizetype used = 0;
    // take() returns how many bytes it used, which may be less than it was offered. The loop moves
    // on by that amount and stops at the end of the request, although a second one follows
    // directly.
    while (!meter.requestEnded() && used < stream.size())
        used += meter.take(stream.constData() + used, stream.size() - used);
    QCOMPARE(used, first.size());
    QCOMPARE(meter.wantsClose(), wantsClose);
    // A do-while, because requestEnded() still reports the first request here; a plain while would
    // not run, and the second request would stay unread.
    do
        used += meter.take(stream.constData() + used, stream.size() - used);
    while (!meter.requestEnded() && used < stream.size());
    QVERIFY(meter.requestEnded());
    QCOMPARE(used, stream.size());
    // The wish to close belongs to one request: after a first request that asked for it, the plain
    // HTTP/1.1 one that follows must read false again.
    QCOMPARE(meter.wantsClose(), false);
}

// Supplies main() with a QCoreApplication and no GUI. The .moc include after it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(RequestMeterTest)
#include "test_request_meter.moc"
