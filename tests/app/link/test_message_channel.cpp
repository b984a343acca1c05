// The channel on real loopback sockets: what each write form puts on the wire, and how the
// receiving side turns the stream back into messages or ends it.
#include "MessageChannel.h"
#include "PeerMessage.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + 5) & 0xff);
    return bytes;
}

// A connected pair of sockets on 127.0.0.1: the client end and the accepted end.
struct LoopbackPair
{
    QTcpServer server;
    std::unique_ptr<QTcpSocket> client = std::make_unique<QTcpSocket>();
    QTcpSocket *accepted = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client->waitForConnected(5000) || !server.waitForNewConnection(5000))
            return false;
        accepted = server.nextPendingConnection();
        return accepted != nullptr;
    }
};

} // namespace

class TestMessageChannel : public QObject
{
    Q_OBJECT

private slots:
    void writeFormsGiveSameBytes_data();
    void writeFormsGiveSameBytes();
    void messagesArriveInOrder_data();
    void messagesArriveInOrder();
    void overBoundEndsConnection_data();
    void overBoundEndsConnection();
    void bytesBeforeSubscribingAreDelivered();
    void receiverMayDeleteChannel();
};

void TestMessageChannel::writeFormsGiveSameBytes_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("input event") << QByteArray("{\"type\":\"mouse_up\",\"x\":3,\"y\":4,\"button\":\"left\"}");
    QTest::newRow("non-ASCII text") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xc3\xa9\"}");
    QTest::newRow("binary over 64 KiB") << pattern(70001);
}

void TestMessageChannel::writeFormsGiveSameBytes()
{
    QFETCH(QByteArray, payload);
    LoopbackPair pair;
    QVERIFY(pair.open());

    MessageChannel channel(pair.client.get(), PeerMessage::FrameBound);
    QVERIFY(PeerMessage::writeBlock(*pair.client, payload));
    QVERIFY(PeerMessage::writeSplit(*pair.client, payload));
    QVERIFY(channel.sendPreparedBlock(PeerMessage::block(payload)));
    const qsizetype one = 4 + payload.size();
    // The event loop runs both ends until every byte has crossed.
    QTRY_VERIFY_WITH_TIMEOUT(pair.accepted->bytesAvailable() >= 3 * one, 10000);
    const QByteArray wire = pair.accepted->readAll();
    QCOMPARE(wire.size(), 3 * one);
    QCOMPARE(wire.left(one), wire.mid(one, one));
    QCOMPARE(wire.left(one), wire.mid(2 * one));
    QCOMPARE(PeerMessage::readLength(wire.constData()), quint32(payload.size()));
    QCOMPARE(wire.mid(4, payload.size()), payload);
}

void TestMessageChannel::messagesArriveInOrder_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::newRow("viewer input, two writes") << true << PeerMessage::InputEventBound
        << QList<QByteArray>{"{\"type\":\"mouse_move\",\"x\":1,\"y\":1}", {},
                             pattern(PeerMessage::InputEventBound)};
    QTest::newRow("host frames, one block") << false << PeerMessage::FrameBound
        << QList<QByteArray>{pattern(1 << 20), pattern(7), pattern(PeerMessage::FrameBound)};
}

void TestMessageChannel::messagesArriveInOrder()
{
    QFETCH(bool, split);
    QFETCH(quint32, bound);
    QFETCH(QList<QByteArray>, payloads);
    LoopbackPair pair;
    QVERIFY(pair.open());
    MessageChannel sender(pair.client.get(), bound);
    MessageChannel receiver(pair.accepted, bound);
    QSignalSpy received(&receiver, &MessageChannel::messageReceived);

    for (const QByteArray &payload : payloads)
        QVERIFY(split ? sender.sendSplit(payload) : sender.sendBlock(payload));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), payloads.size(), 10000);
    for (qsizetype i = 0; i < payloads.size(); ++i)
        QCOMPARE(received.at(i).at(0).toByteArray(), payloads.at(i));
    QCOMPARE(pair.accepted->state(), QAbstractSocket::ConnectedState);
}

void TestMessageChannel::overBoundEndsConnection_data()
{
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<quint32>("declared");
    QTest::newRow("input event one byte over") << PeerMessage::InputEventBound
                                               << PeerMessage::InputEventBound + 1;
    QTest::newRow("input event just over 1 KiB") << PeerMessage::InputEventBound << 1025u;
    QTest::newRow("frame far over") << PeerMessage::FrameBound << 0xffffffffu;
}

void TestMessageChannel::overBoundEndsConnection()
{
    QFETCH(quint32, bound);
    QFETCH(quint32, declared);
    LoopbackPair pair;
    QVERIFY(pair.open());
    MessageChannel receiver(pair.accepted, bound);
    QSignalSpy received(&receiver, &MessageChannel::messageReceived);
    QSignalSpy oversized(&receiver, &MessageChannel::oversizedMessage);
    QSignalSpy peerClosed(pair.client.get(), &QTcpSocket::disconnected);

    // A good message first, in the same write as the bad header: it is still handed on.
    pair.client->write(PeerMessage::block("first") + PeerMessage::header(declared) + pattern(1000));
    QTRY_COMPARE_WITH_TIMEOUT(oversized.size(), 1, 5000);
    QCOMPARE(oversized.at(0).at(0).value<quint32>(), declared);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("first"));
    QCOMPARE(pair.accepted->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE_WITH_TIMEOUT(peerClosed.size(), 1, 5000);
}

void TestMessageChannel::bytesBeforeSubscribingAreDelivered()
{
    LoopbackPair pair;
    QVERIFY(pair.open());
    PeerMessage::writeBlock(*pair.client, "early");
    QTRY_VERIFY_WITH_TIMEOUT(pair.accepted->bytesAvailable() >= 9, 5000);

    // Nothing else is sent after the channel is made, so only the already-buffered bytes can
    // produce the message.
    MessageChannel receiver(pair.accepted, PeerMessage::InputEventBound);
    QSignalSpy received(&receiver, &MessageChannel::messageReceived);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("early"));
}

void TestMessageChannel::receiverMayDeleteChannel()
{
    LoopbackPair pair;
    QVERIFY(pair.open());
    auto *receiver = new MessageChannel(pair.accepted, PeerMessage::InputEventBound);
    QPointer<MessageChannel> guard(receiver);
    int handled = 0;
    connect(receiver, &MessageChannel::messageReceived, this, [&](const QByteArray &) {
        ++handled;
        delete receiver;   // as a page would when the first message closes it
    });

    pair.client->write(PeerMessage::block("one") + PeerMessage::block("two"));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
    QTest::qWait(50);
    QCOMPARE(handled, 1);
}

QTEST_GUILESS_MAIN(TestMessageChannel)
#include "test_message_channel.moc"
