// The clipboard's messages as the other side reads them: what round-trips, what is no
// clipboard message at all, and what is one that breaks the rules and must be refused.
#include "ClipboardMessage.h"

#include <QtTest>

using ClipboardMessage::Kind;

// Makes Kind storable in a QVariant, which is how addColumn<Kind> and QFETCH carry the kind column
// from reads_data() to reads().
Q_DECLARE_METATYPE(ClipboardMessage::Kind)

class TestClipboardMessage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots itself and finds a table by name: a slot's rows come from the
    // slot called the same plus _data. Rename both or neither, or QFETCH finds no column.
    void textRoundTrips_data();
    void textRoundTrips();
    void textOverTheBoundIsNotMade();
    void reads_data();
    void reads();
};

void TestClipboardMessage::textRoundTrips_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("chinese and emoji") << QStringLiteral("远程剪贴板 🎉👍🏽 ok");
    // The explicit length keeps the zero byte in the middle, where a plain C string would end
    // after "a". The literal has seven characters, so 8 takes in its terminator too and the text
    // also ends in U+0000.
    QTest::newRow("control characters") << QString::fromUtf8("a\0b\tc\n\x01", 8);
    // These characters end a JSON string and open an object, so they must come back as text and
    // not close the member that carries them.
    QTest::newRow("quotes and backslashes") << QStringLiteral("\"}{\\\"type\\\":\"");
    // One byte per character, so characters and bytes agree here; textOverTheBoundIsNotMade()
    // tries one more.
    QTest::newRow("exactly the bound") << QString(ClipboardMessage::kMaxTextBytes, QLatin1Char('x'));
    // 3 bytes a character, 1 short of the bound in bytes.
    QTest::newRow("wide characters at the bound")
        << QString(ClipboardMessage::kMaxTextBytes / 3, QChar(0x4E2D)) + QStringLiteral("a");
}

void TestClipboardMessage::textRoundTrips()
{
    QFETCH(QString, text);
    const QByteArray payload = ClipboardMessage::text(7, text);
    // text() reports failure with an empty payload, so this separates "not made" from "made but
    // unreadable".
    QVERIFY(!payload.isEmpty());
    // Wrapping lengthens the text: base64 turns 3 bytes into 4 characters and the JSON members
    // come on top. Raising kMaxTextBytes therefore needs room in kMaxPayload as well.
    QVERIFY(payload.size() <= qsizetype(ClipboardMessage::kMaxPayload));
    const auto message = ClipboardMessage::parse(payload);
    QVERIFY(message);
    QCOMPARE(message->kind, Kind::Text);
    QCOMPARE(message->id, 7);
    QCOMPARE(message->text, text);
}

void TestClipboardMessage::textOverTheBoundIsNotMade()
{
    QVERIFY(ClipboardMessage::text(1, QString(ClipboardMessage::kMaxTextBytes + 1, QLatin1Char('x'))).isEmpty());
    // Under the bound in characters, over it in UTF-8 bytes.
    QVERIFY(ClipboardMessage::text(1, QString(ClipboardMessage::kMaxTextBytes / 3 + 1, QChar(0x4E2D))).isEmpty());
}

// A row has one of three outcomes: no clipboard message (isClipboard false), a clipboard message
// that is refused (true, id 0), or a readable one (true, its id). Where the id is 0 the kind is
// only a filler, which is why the broken clipboard_text rows can say Notify.
void TestClipboardMessage::reads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("isClipboard");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("id"); // 0: refused

    // Properly encoded base64, so only the decoded length, one byte over, can be the reason for
    // refusal.
    const QByteArray tooMuch = QByteArray(ClipboardMessage::kMaxTextBytes + 1, 'x').toBase64();
    QTest::newRow("notify") << ClipboardMessage::notify(3) << true << Kind::Notify << qint64(3);
    QTest::newRow("request") << ClipboardMessage::request(4) << true << Kind::Request << qint64(4);
    // 4294967295 is 2^32 - 1, the last id accepted; "id past the range" tries the next number.
    QTest::newRow("highest id") << QByteArray(R"({"type":"clipboard_notify","id":4294967295})") << true
                                << Kind::Notify << qint64(4294967295);
    QTest::newRow("members in another order") << QByteArray(R"({"id":9,"type":"clipboard_request"})") << true
                                              << Kind::Request << qint64(9);
    QTest::newRow("input event") << QByteArray(R"({"type":"key_down","key":"a"})") << false << Kind::Notify
                                 << qint64(0);
    // The length is given because the bytes include a zero, at which a plain C string would stop.
    QTest::newRow("a frame") << QByteArray("TVFR\x00\x01", 6) << false << Kind::Notify << qint64(0);
    // An unknown type is passed over as no clipboard message, not refused as a broken one, even
    // with the clipboard_ prefix.
    QTest::newRow("a later clipboard kind") << QByteArray(R"({"type":"clipboard_image","id":1})") << false
                                            << Kind::Notify << qint64(0);
    QTest::newRow("not JSON") << QByteArray(R"({"type":"clipboard_notify","id":1)") << false << Kind::Notify
                              << qint64(0);
    QTest::newRow("id zero") << QByteArray(R"({"type":"clipboard_notify","id":0})") << true << Kind::Notify
                             << qint64(0);
    QTest::newRow("negative id") << QByteArray(R"({"type":"clipboard_request","id":-2})") << true << Kind::Request
                                 << qint64(0);
    // Must not be cut down to the valid id 1.
    QTest::newRow("fractional id") << QByteArray(R"({"type":"clipboard_request","id":1.5})") << true
                                   << Kind::Request << qint64(0);
    QTest::newRow("id past the range") << QByteArray(R"({"type":"clipboard_notify","id":4294967296})") << true
                                       << Kind::Notify << qint64(0);
    QTest::newRow("id as text") << QByteArray(R"({"type":"clipboard_notify","id":"1"})") << true << Kind::Notify
                                << qint64(0);
    QTest::newRow("a member more") << QByteArray(R"({"type":"clipboard_notify","id":1,"size":5})") << true
                                   << Kind::Notify << qint64(0);
    QTest::newRow("text without data") << QByteArray(R"({"type":"clipboard_text","id":1})") << true << Kind::Notify
                                       << qint64(0);
    // Qt's default base64 decoding skips characters outside the alphabet, such as the asterisk, so
    // this row holds only with strict decoding.
    QTest::newRow("data not base64") << QByteArray(R"({"type":"clipboard_text","id":1,"data":"a*b="})") << true
                                     << Kind::Notify << qint64(0);
    QTest::newRow("data not UTF-8") << QByteArray(R"({"type":"clipboard_text","id":1,"data":"/w=="})") << true
                                    << Kind::Notify << qint64(0);
    QTest::newRow("data as a number") << QByteArray(R"({"type":"clipboard_text","id":1,"data":5})") << true
                                      << Kind::Notify << qint64(0);
    QTest::newRow("data over the bound")
        << QByteArray(R"({"type":"clipboard_text","id":1,"data":")" + tooMuch + R"("})") << true << Kind::Notify
        << qint64(0);
}

void TestClipboardMessage::reads()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, isClipboard);
    QFETCH(Kind, kind);
    QFETCH(qint64, id);
    const auto message = ClipboardMessage::parse(payload);
    // An empty result means "not ours", while a refused message still gives a value, with id 0.
    QCOMPARE(message.has_value(), isClipboard);
    if (!message)
        return;
    QCOMPARE(message->id, id);
    if (id != 0)
        QCOMPARE(message->kind, kind);
}

QTEST_GUILESS_MAIN(TestClipboardMessage)
#include "test_clipboard_message.moc"
