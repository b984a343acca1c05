// The handshake's messages: each survives its encoding, and anything of another size, kind or
// value is refused. The framed reader takes one whole message and not a byte more.
#include "CpaceSuite.h"
#include "HandshakeMessage.h"
#include "PeerMessage.h"

#include <QBuffer>
#include <QtTest>

using namespace HandshakeMessage;

class TestHandshakeMessage : public QObject
{
    Q_OBJECT

private slots:
    void offerRoundTrip_data();
    void offerRoundTrip();
    void othersRoundTrip();
    void malformedAreRefused_data();
    void malformedAreRefused();
    void readFramedTakesExactlyOneMessage();
    void readFramedRefusesOversized();
};

void TestHandshakeMessage::offerRoundTrip_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("password");
    QTest::newRow("ready, code only") << int(Offer::Status::Ready) << false;
    QTest::newRow("ready, with password") << int(Offer::Status::Ready) << true;
    QTest::newRow("wait") << int(Offer::Status::Wait) << false;
    QTest::newRow("full") << int(Offer::Status::Full) << false;
}

void TestHandshakeMessage::offerRoundTrip()
{
    QFETCH(int, status);
    QFETCH(bool, password);
    Offer offer;
    offer.status = Offer::Status(status);
    offer.waitSeconds = 70000;
    if (password)
        offer.password = PasswordSettings{QByteArray(16, 's'), 2, 65536};
    const std::optional<Offer> back = Offer::decode(offer.encode());
    QVERIFY(back);
    QCOMPARE(int(back->status), status);
    QCOMPARE(back->waitSeconds, 70000u);
    QCOMPARE(back->acceptsCode, true);
    QCOMPARE(back->password.has_value(), password);
    if (password) {
        QCOMPARE(back->password->salt, QByteArray(16, 's'));
        QCOMPARE(back->password->opsLimit, 2u);
        QCOMPARE(back->password->memLimitKiB, 65536u);
    }
}

void TestHandshakeMessage::othersRoundTrip()
{
    const QByteArray y(cpace::kElementSize, 'y');
    const QByteArray t(cpace::kTagSize, 't');
    const auto hello = Hello::decode(Hello{Method::Password, y}.encode());
    QVERIFY(hello);
    QCOMPARE(hello->method, Method::Password);
    QCOMPARE(hello->share, y);
    const auto answer = Answer::decode(Answer{y, t}.encode());
    QVERIFY(answer);
    QCOMPARE(answer->share, y);
    QCOMPARE(answer->tag, t);
    const auto confirm = Confirm::decode(Confirm{t}.encode());
    QVERIFY(confirm);
    QCOMPARE(confirm->tag, t);
}

void TestHandshakeMessage::malformedAreRefused_data()
{
    const QByteArray y(cpace::kElementSize, 'y');
    const QByteArray t(cpace::kTagSize, 't');
    const QByteArray hello = Hello{Method::AccessCode, y}.encode();
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("hello cut short") << hello.chopped(1);
    QTest::newRow("hello too long") << hello + 'x';
    QTest::newRow("hello with an unknown method") << QByteArray("\x02\x07") + y;
    QTest::newRow("answer as a hello") << Answer{y, t}.encode();
    QTest::newRow("offer with an unknown status") << QByteArray("\x01\x09\0\0\0\0\x01", 7);
    QTest::newRow("offer with unknown method bits") << QByteArray("\x01\x00\0\0\0\0\x05", 7);
    QTest::newRow("offer announcing a password it lacks") << QByteArray("\x01\x00\0\0\0\0\x03", 7);
}

void TestHandshakeMessage::malformedAreRefused()
{
    QFETCH(QByteArray, payload);
    QVERIFY(!Hello::decode(payload));
    QVERIFY(!Offer::decode(payload));
    QVERIFY(!Answer::decode(payload) || payload.size() == 1 + cpace::kElementSize + cpace::kTagSize);
}

void TestHandshakeMessage::readFramedTakesExactlyOneMessage()
{
    QByteArray bytes = PeerMessage::block("first");
    const QByteArray rest = PeerMessage::block("second") + "TVFR";
    QBuffer buffer;
    buffer.setData(bytes.left(6));
    buffer.open(QIODevice::ReadOnly);
    QByteArray payload;
    QCOMPARE(readFramed(buffer, &payload), Read::Incomplete);
    QCOMPARE(buffer.pos(), 0);
    buffer.close();
    buffer.setData(bytes + rest);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(readFramed(buffer, &payload), Read::Message);
    QCOMPARE(payload, QByteArray("first"));
    QCOMPARE(buffer.readAll(), rest);
}

void TestHandshakeMessage::readFramedRefusesOversized()
{
    QBuffer buffer;
    buffer.setData(PeerMessage::header(kMaxSize + 1));
    buffer.open(QIODevice::ReadOnly);
    QByteArray payload;
    QCOMPARE(readFramed(buffer, &payload), Read::Oversized);
}

QTEST_GUILESS_MAIN(TestHandshakeMessage)
#include "test_handshake_message.moc"
