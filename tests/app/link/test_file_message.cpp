// File transfer messages as the other side reads them: what round-trips, what is no file
// message at all, and what is one that breaks the rules and must be refused.
#include "FileMessage.h"

#include <QCryptographicHash>
#include <QtTest>

using FileMessage::Kind;
using FileMessage::Refusal;

// Lets roundTrips_data() put Kind into a column; the macro has to stand at global scope, after the
// enum is known.
Q_DECLARE_METATYPE(FileMessage::Kind)

class TestFileMessage : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
    // Has no table of its own and runs once, unlike its neighbours, which run once per row.
    void fullChunkFitsTheBound();
    void reads_data();
    void reads();
};

void TestFileMessage::roundTrips_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("name");
    // Kinds that have none of the three put 0 here, and roundTrips() does not compare it for them.
    QTest::addColumn<qint64>("number"); // size, offset or reason, by kind
    QTest::addColumn<QByteArray>("data");

    // The raw 32-byte digest, not hex. The message carries it as 64 hex digits under "sha256", so
    // the end row also checks the conversion both ways.
    const QByteArray hash = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    // A zero byte, a byte that is never valid UTF-8 and two JSON delimiters: file contents must
    // survive being carried inside a text format. The length is explicit because of the leading
    // zero.
    const QByteArray chunk("\x00\x01\xff\"}", 5);
    QTest::newRow("offer") << FileMessage::offer(1, QStringLiteral("报告 \"最终\".pdf"), 123456789) << Kind::Offer
                           << QStringLiteral("报告 \"最终\".pdf") << qint64(123456789) << QByteArray();
    QTest::newRow("offer of an empty file") << FileMessage::offer(2, QStringLiteral("a"), 0) << Kind::Offer
                                            << QStringLiteral("a") << qint64(0) << QByteArray();
    // parse() does not apply the size cap: the offer arrives as an ordinary one with its true
    // size, so whoever acts on an offer has to compare it with kMaxFileBytes.
    QTest::newRow("offer over the cap still reads")
        << FileMessage::offer(3, QStringLiteral("big"), FileMessage::kMaxFileBytes + 1) << Kind::Offer
        << QStringLiteral("big") << FileMessage::kMaxFileBytes + 1 << QByteArray();
    QTest::newRow("accept") << FileMessage::accept(4) << Kind::Accept << QString() << qint64(0) << QByteArray();
    QTest::newRow("refuse") << FileMessage::refuse(5, Refusal::Space) << Kind::Refuse << QString()
                            << qint64(Refusal::Space) << QByteArray();
    QTest::newRow("data") << FileMessage::data(6, 49152, chunk) << Kind::Data << QString() << qint64(49152) << chunk;
    QTest::newRow("end") << FileMessage::end(7, hash) << Kind::End << QString() << qint64(0) << hash;
    QTest::newRow("done") << FileMessage::done(8) << Kind::Done << QString() << qint64(0) << QByteArray();
    // The highest id must still be accepted; fullChunkFitsTheBound() uses it too.
    QTest::newRow("cancel") << FileMessage::cancel(FileMessage::kMaxId) << Kind::Cancel << QString() << qint64(0)
                            << QByteArray();
}

// Compares the fields common to all rows first, then the one that number stands for. The name and
// data columns are empty where a kind has neither, so this also checks that parse() leaves those
// fields empty.
void TestFileMessage::roundTrips()
{
    QFETCH(QByteArray, payload);
    QFETCH(Kind, kind);
    QFETCH(QString, name);
    QFETCH(qint64, number);
    QFETCH(QByteArray, data);
    const auto message = FileMessage::parse(payload);
    // QVERIFY leaves the function when it fails, so the dereferences below never touch an empty
    // result.
    QVERIFY(message);
    QCOMPARE(message->kind, kind);
    // Zero is the mark of a refused message. The exact id is not compared, only that the message
    // was accepted.
    QVERIFY(message->id != 0);
    QCOMPARE(message->name, name);
    QCOMPARE(message->data, data);
    switch (kind) {
    case Kind::Offer:
        QCOMPARE(message->size, number);
        break;
    case Kind::Data:
        QCOMPARE(message->offset, number);
        break;
    case Kind::Refuse:
        QCOMPARE(qint64(message->reason), number);
        break;
    default:
        break;
    }
}

void TestFileMessage::fullChunkFitsTheBound()
{
    // Combines a full chunk with large values for id and offset, since their digits take up room
    // in the payload too. Base64 makes 4 characters from 3 bytes, so a larger kChunkBytes needs a
    // larger kMaxPayload.
    const QByteArray payload = FileMessage::data(FileMessage::kMaxId, FileMessage::kMaxWhole,
                                                 QByteArray(FileMessage::kChunkBytes, '\xff'));
    QVERIFY(payload.size() <= qsizetype(FileMessage::kMaxPayload));
    const auto message = FileMessage::parse(payload);
    QVERIFY(message);
    QCOMPARE(message->data.size(), FileMessage::kChunkBytes);
}

// Three outcomes in two flags: false/false is no file message, true/true is one that breaks the
// rules, true/false is readable. With isFile false the second flag is not looked at.
void TestFileMessage::reads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<bool>("refused");

    // 64 lower-case digits, the full length of a SHA-256 in hex, so the rows built from it differ
    // only in what they mean to test.
    const QByteArray hex(64, 'a');
    // Three extra bytes are exactly one more base64 group, so the encoding stays well formed and
    // only the decoded size is wrong.
    const QByteArray oversizeChunk = QByteArray(FileMessage::kChunkBytes + 3, 'x').toBase64();
    QTest::newRow("input event") << QByteArray(R"({"type":"key_down","key":"a"})") << false << false;
    QTest::newRow("a clipboard message") << QByteArray(R"({"type":"clipboard_notify","id":1})") << false << false;
    QTest::newRow("a later file kind") << QByteArray(R"({"type":"file_resume","id":1})") << false << false;
    QTest::newRow("a frame") << QByteArray("TVFR\x00\x01", 6) << false << false;
    // The closing brace is missing. Text that does not parse is no file message at all, even
    // though a known type can be read in it.
    QTest::newRow("not JSON") << QByteArray(R"({"type":"file_accept","id":1)") << false << false;
    QTest::newRow("members in another order") << QByteArray(R"({"id":9,"type":"file_done"})") << true << false;
    QTest::newRow("id zero") << QByteArray(R"({"type":"file_accept","id":0})") << true << true;
    // 4294967296 is 2^32, one past what 32 bits hold; cut to 32 bits it would become 0.
    QTest::newRow("id too large") << QByteArray(R"({"type":"file_accept","id":4294967296})") << true << true;
    QTest::newRow("fractional id") << QByteArray(R"({"type":"file_cancel","id":1.5})") << true << true;
    QTest::newRow("id as text") << QByteArray(R"({"type":"file_cancel","id":"1"})") << true << true;
    QTest::newRow("extra member") << QByteArray(R"({"type":"file_accept","id":1,"x":0})") << true << true;
    QTest::newRow("offer without size") << QByteArray(R"({"type":"file_offer","id":1,"name":"a"})") << true << true;
    QTest::newRow("offer with negative size")
        << QByteArray(R"({"type":"file_offer","id":1,"name":"a","size":-1})") << true << true;
    // Valid JSON, but a double this large cannot stand for an exact byte count, and converting it
    // to a 64-bit integer would overflow.
    QTest::newRow("offer with a size beyond exact numbers")
        << QByteArray(R"({"type":"file_offer","id":1,"name":"a","size":1e300})") << true << true;
    QTest::newRow("offer with a name that is no text")
        << QByteArray(R"({"type":"file_offer","id":1,"name":7,"size":1})") << true << true;
    QTest::newRow("unknown reason") << QByteArray(R"({"type":"file_refuse","id":1,"reason":"why"})") << true
                                    << true;
    QTest::newRow("data not base64") << QByteArray(R"({"type":"file_data","id":1,"offset":0,"data":"@@@@"})")
                                     << true << true;
    // An empty chunk is refused although an offer of size 0 is fine, so an empty file has no valid
    // data message.
    QTest::newRow("data empty") << QByteArray(R"({"type":"file_data","id":1,"offset":0,"data":""})") << true
                                << true;
    QTest::newRow("data over a chunk") << QByteArray(R"({"type":"file_data","id":1,"offset":0,"data":")")
                                              + oversizeChunk + QByteArray(R"("})")
                                       << true << true;
    // Length comes before content: a payload over kMaxPayload is no file message, whereas the
    // oversize chunk above is recognised and refused.
    QTest::newRow("longer than any file message") << QByteArray(R"({"type":"file_data","id":1,"offset":0,"data":")")
                                                          + QByteArray(FileMessage::kMaxPayload, 'A') + QByteArray(R"("})")
                                                   << false << false;
    QTest::newRow("data without offset") << QByteArray(R"({"type":"file_data","id":1,"data":"AA=="})") << true
                                         << true;
    QTest::newRow("end with a short hash") << QByteArray(R"({"type":"file_end","id":1,"sha256":"abc"})") << true
                                           << true;
    // Only the case differs from the good hash in the next row, so a hash has one accepted
    // spelling.
    QTest::newRow("end with upper-case hex")
        << QByteArray(R"({"type":"file_end","id":1,"sha256":")") + hex.toUpper() + QByteArray(R"("})") << true
        << true;
    QTest::newRow("end with a good hash")
        << QByteArray(R"({"type":"file_end","id":1,"sha256":")") + hex + QByteArray(R"("})") << true << false;
}

void TestFileMessage::reads()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, isFile);
    QFETCH(bool, refused);
    const auto message = FileMessage::parse(payload);
    QCOMPARE(bool(message), isFile);
    // The refusal check needs a value to look at, so it is skipped for rows that are no file
    // message.
    if (message)
        QCOMPARE(message->id == 0, refused);
}

// Creates no application object, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TestFileMessage)
#include "test_file_message.moc"
