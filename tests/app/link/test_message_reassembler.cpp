/*
 * Checks how a stream of length-prefixed messages, cut into arbitrary chunks, is turned back into
 * payloads, and how a declared length over the bound stops it. The helpers build wire bytes with
 * PeerMessage; the tests append them to a MessageReassembler and call takeMessage() until it
 * returns nothing, then look at the violation flag and the bytes still held. Draining after each
 * append matters, since one chunk may complete several messages or none. Two further tests cover
 * PeerMessage directly: the header's byte order and strict UTF-8 decoding. No socket is involved.
 */
#include "MessageReassembler.h"
#include "PeerMessage.h"

#include <QtTest>

using Chunks = QList<QByteArray>;
using PayloadsPerChunk = QList<QList<QByteArray>>;

namespace {

// A whole message as sent: four length bytes, then the payload, so 35 payload bytes make 39.
QByteArray msg(const QByteArray &payload)
{
    return PeerMessage::block(payload);
}

// A header with no payload behind it, for declaring lengths that are over the bound or whose bytes
// have not arrived.
QByteArray rawHeader(quint32 length)
{
    return PeerMessage::header(length);
}

// Deterministic filler starting 7, 38, 69. As 31 is odd, the values repeat only after 256 bytes,
// so lost or shifted bytes show up in a comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

Chunks bytewise(const QByteArray &stream)
{
    Chunks chunks;
    for (char c : stream)
        chunks.append(QByteArray(1, c));
    return chunks;
}

} // namespace

class TestMessageReassembler : public QObject
{
    Q_OBJECT

private slots:
    void header_data();
    void header();
    void reassembly_data();
    void reassembly();
    void overBoundStopsBuffering_data();
    void overBoundStopsBuffering();
    void longStreamKeepsBufferSmall();
    void decodeText_data();
    void decodeText();
};

void TestMessageReassembler::header_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero") << 0u << QByteArray::fromHex("00000000");
    QTest::newRow("one byte") << 0x2au << QByteArray::fromHex("0000002a");
    // With four different bytes a wrong order cannot go unnoticed: the length is big-endian, and
    // little-endian would give 04030201.
    QTest::newRow("each byte differs") << 0x01020304u << QByteArray::fromHex("01020304");
    QTest::newRow("frame capacity") << 4194304u << QByteArray::fromHex("00400000");
    // Bytes of 0x80 and above are negative where char is signed; readLength() must not let that
    // sign spread into the other bytes.
    QTest::newRow("top bit") << 0xfffffffeu << QByteArray::fromHex("fffffffe");
}

void TestMessageReassembler::header()
{
    QFETCH(quint32, length);
    QFETCH(QByteArray, bytes);
    QCOMPARE(PeerMessage::header(length), bytes);
    // readLength() gets a bare pointer and cannot tell how much lies behind it, so the caller must
    // have four bytes ready.
    QCOMPARE(PeerMessage::readLength(bytes.constData()), length);
}

// Each row: the chunks as they arrive, the bound, and the payloads each chunk must yield
// before the next chunk is handed over.
void TestMessageReassembler::reassembly_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<PayloadsPerChunk>("expected");
    QTest::addColumn<bool>("violation");
    // Counts everything still held, header bytes included.
    QTest::addColumn<qsizetype>("pendingAtEnd");

    const QByteArray a = "{\"type\":\"mouse_move\",\"x\":10,\"y\":20}";
    const QByteArray b = "{\"type\":\"key_down\",\"key\":\"\xc3\xa9\"}";
    // Sent under the input event bound, so the first row needs InputEventBound to be at least
    // 1000.
    const QByteArray c = pattern(1000);
    const quint32 events = PeerMessage::InputEventBound;

    QTest::newRow("three messages in one chunk")
        << Chunks{msg(a) + msg(b) + msg(c)} << events << PayloadsPerChunk{{a, b, c}} << false << qsizetype(0);

    // Despite its name this is message a alone, framed.
    const QByteArray ab = msg(a);
    QTest::newRow("header split 2 + 2") << Chunks{ab.left(2), ab.mid(2, 2), ab.mid(4)} << events
                                        << PayloadsPerChunk{{}, {}, {a}} << false << qsizetype(0);

    const QByteArray second = msg(b);
    // The first 10 bytes are the header and 6 bytes of a. The second chunk finishes a and brings
    // b's header with 2 payload bytes, so it must yield a without waiting for b.
    QTest::newRow("chunk completes one and starts the next")
        << Chunks{ab.left(10), ab.mid(10) + second.left(6), second.mid(6)} << events << PayloadsPerChunk{{}, {a}, {b}}
        << false << qsizetype(0);

    QTest::newRow("header of the next waits")
        << Chunks{ab + second.left(3)} << events << PayloadsPerChunk{{a}} << false << qsizetype(3);

    // A length of 0 is a real message: takeMessage() has to return an empty payload, which is
    // different from returning nothing.
    QTest::newRow("empty payload") << Chunks{msg({}) + msg(a) + msg({})} << events
                                   << PayloadsPerChunk{{QByteArray(), a, QByteArray()}} << false << qsizetype(0);

    {
        // A message is due with its last byte. Message a takes 39 bytes framed and ends at index
        // 38; the empty one is 4 header bytes and ends at 42, which is size + 3; b ends at the
        // last index, 76.
        const Chunks single = bytewise(msg(a) + msg({}) + msg(b));
        PayloadsPerChunk expected(single.size());
        expected[msg(a).size() - 1] = {a};
        expected[msg(a).size() + 3] = {QByteArray()};
        expected[single.size() - 1] = {b};
        QTest::newRow("byte at a time") << single << events << expected << false << qsizetype(0);
    }

    const QByteArray atBound = pattern(events);
    QTest::newRow("length equal to the bound is accepted")
        << Chunks{msg(atBound).left(events / 2), msg(atBound).mid(events / 2)} << events
        << PayloadsPerChunk{{}, {atBound}} << false << qsizetype(0);

    // The good message before the bad header still comes out. After it the stream is dead: "xyz"
    // is dropped, and the well-formed b in the next chunk yields nothing.
    QTest::newRow("over the bound after a good message") << Chunks{msg(a) + rawHeader(events + 1) + "xyz", msg(b)}
                                                         << events << PayloadsPerChunk{{a}, {}} << true << qsizetype(0);

    // One header byte is not enough to judge the length, so the violation can only appear with the
    // second chunk.
    QTest::newRow("over the bound, header split") << Chunks{rawHeader(events + 1).left(1), rawHeader(events + 1).mid(1)}
                                                  << events << PayloadsPerChunk{{}, {}} << true << qsizetype(0);

    // Adding the 4 header bytes to this length in 32 bits would wrap round to 3 and make the
    // message look complete.
    QTest::newRow("largest declared length") << Chunks{rawHeader(0xffffffffu) + pattern(100)} << PeerMessage::FrameBound
                                             << PayloadsPerChunk{{}} << true << qsizetype(0);

    QTest::newRow("frame one byte over capacity")
        << Chunks{rawHeader(PeerMessage::FrameBound + 1)} << PeerMessage::FrameBound << PayloadsPerChunk{{}} << true
        << qsizetype(0);

    // The header stays in the buffer until its payload is complete, hence 4 + 5000 bytes pending.
    QTest::newRow("incomplete frame stays buffered")
        << Chunks{rawHeader(PeerMessage::FrameBound) + pattern(5000)} << PeerMessage::FrameBound << PayloadsPerChunk{{}}
        << false << qsizetype(5004);
}

void TestMessageReassembler::reassembly()
{
    QFETCH(Chunks, chunks);
    QFETCH(quint32, bound);
    QFETCH(PayloadsPerChunk, expected);
    QFETCH(bool, violation);
    QFETCH(qsizetype, pendingAtEnd);
    // Keeps expected[i] in range in the loop below.
    QCOMPARE(chunks.size(), expected.size());

    MessageReassembler reassembler(bound);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        reassembler.append(chunks[i]);
        QList<QByteArray> got;
        while (auto payload = reassembler.takeMessage())
            got.append(*payload);
        // Compared after each chunk and not just at the end, so a payload that comes out one chunk
        // late fails and the message names the chunk.
        QVERIFY2(got == expected[i], qPrintable(QStringLiteral("chunk %1").arg(i)));
    }
    QCOMPARE(reassembler.hasViolation(), violation);
    QCOMPARE(reassembler.pendingBytes(), pendingAtEnd);
}

void TestMessageReassembler::overBoundStopsBuffering_data()
{
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<quint32>("declared");
    QTest::newRow("input event") << PeerMessage::InputEventBound << PeerMessage::InputEventBound + 1;
    QTest::newRow("frame") << PeerMessage::FrameBound << 0x7fffffffu;
}

void TestMessageReassembler::overBoundStopsBuffering()
{
    QFETCH(quint32, bound);
    QFETCH(quint32, declared);
    MessageReassembler reassembler(bound);
    reassembler.append(rawHeader(declared));
    QVERIFY(!reassembler.takeMessage());
    QVERIFY(reassembler.hasViolation());
    // The refused length stays available after the violation, for reporting.
    QCOMPARE(reassembler.violatingLength(), declared);

    // The peer keeps sending: none of it is kept, and nothing more comes out.
    for (int i = 0; i < 64; ++i)
        reassembler.append(pattern(65536));
    // 64 chunks of 65536 bytes, 4 MiB in all, were offered after the violation, and none of it may
    // be held.
    QCOMPARE(reassembler.pendingBytes(), qsizetype(0));
    QVERIFY(!reassembler.takeMessage());
}

// Thousands of small messages delivered in odd-sized chunks: everything comes out in order
// and the held bytes never exceed one incomplete message plus one chunk.
void TestMessageReassembler::longStreamKeepsBufferSmall()
{
    QByteArray stream;
    QList<QByteArray> sent;
    for (int i = 0; i < 5000; ++i) {
        // Up to 96 filler bytes plus the number in 1 to 4 digits: at most 100 bytes, each payload
        // marked by its place in the order.
        sent.append(pattern(i % 97).append(QByteArray::number(i)));
        stream.append(msg(sent.last()));
    }
    MessageReassembler reassembler(PeerMessage::InputEventBound);
    QList<QByteArray> got;
    // Not a multiple of the message sizes, so the cuts wander through headers and payloads alike.
    const qsizetype step = 4093;
    for (qsizetype pos = 0; pos < stream.size(); pos += step) {
        // The view points into stream without owning it; qMin shortens the last chunk to what is
        // left.
        reassembler.append(QByteArrayView(stream.constData() + pos, qMin(step, stream.size() - pos)));
        while (auto payload = reassembler.takeMessage())
            got.append(*payload);
        // After draining, only an incomplete message may remain, which is shorter than the longest
        // whole one: 4 header bytes and 100 of payload.
        QVERIFY(reassembler.pendingBytes() < 4 + 100);
    }
    QCOMPARE(got, sent);
}

// Invalid input must give no value at all, rather than text with replacement characters. The text
// column is unused in those rows.
void TestMessageReassembler::decodeText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("ASCII event") << QByteArray("{\"type\":\"mouse_move\"}") << true
                                 << QStringLiteral("{\"type\":\"mouse_move\"}");
    QTest::newRow("two-byte") << QByteArray("\xc3\xa9") << true << QString(QChar(0xe9));
    QTest::newRow("four-byte") << QByteArray("\xf0\x9f\x96\xa5") << true << QString::fromUcs4(U"\U0001F5A5");
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" is
    // one.
    QTest::newRow("byte order mark kept") << QByteArray("\xef\xbb\xbf"
                                                        "a")
                                          << true << QString(QChar(0xfeff)) + QLatin1Char('a');
    QTest::newRow("zero byte is a character") << QByteArray("a\0b", 3) << true << QString::fromLatin1("a\0b", 3);
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << false << QString();
    QTest::newRow("cut off at the end") << QByteArray("\xe4\xb8") << false << QString();
    // A two-byte spelling of "/", which UTF-8 allows only as the single byte 2F.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << QString();
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << QString();
    // These bytes would be U+110000, the first value past the end of Unicode.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << QString();
    QTest::newRow("byte FF") << QByteArray("\xff") << false << QString();
    QTest::newRow("Latin-1 text") << QByteArray("caf\xe9") << false << QString();
}

void TestMessageReassembler::decodeText()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    const std::optional<QString> decoded = PeerMessage::decodeText(payload);
    QCOMPARE(decoded.has_value(), valid);
    // The optional keeps "invalid" apart from "valid but empty", as in the first row.
    if (decoded)
        QCOMPARE(*decoded, text);
}

QTEST_APPLESS_MAIN(TestMessageReassembler)
#include "test_message_reassembler.moc"
