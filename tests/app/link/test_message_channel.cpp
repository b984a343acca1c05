// The channel on real loopback sockets: what each write form puts on the wire, how the receiving
// side turns the stream back into messages or ends it, and how it takes a flood.
#include "MessageChannel.h"
#include "PeerMessage.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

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

// Message i of a flood: its number, then filler up to `size` bytes.
QByteArray floodMessage(int i, int size)
{
    QByteArray payload = QByteArray::number(i);
    return payload.leftJustified(size, '.');
}

// Writes `bytes` to 127.0.0.1:port as fast as the kernel takes them, from a thread of its own so
// that the receiving thread may fall behind; the connection stays open until `release` is set.
class FloodWriter
{
public:
    FloodWriter(quint16 port, QByteArray bytes)
        : m_thread([this, port, bytes = std::move(bytes)] { run(port, bytes); })
    {
    }
    ~FloodWriter()
    {
        m_release.set_value();
        m_thread.join();
    }
    bool wroteAll() const { return m_wroteAll; }

private:
    void run(quint16 port, const QByteArray &bytes)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            qsizetype sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            m_wroteAll = sent == bytes.size();
        }
        m_released.wait();
        if (fd >= 0)
            ::close(fd);
    }

    std::promise<void> m_release;
    std::future<void> m_released = m_release.get_future();
    std::atomic<bool> m_wroteAll{false};
    std::thread m_thread;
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
    void floodIsHandedOutOverSeveralTurns();
    void floodKeepsBuffersBounded();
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
    QTest::newRow("viewer input, two writes")
        << true << PeerMessage::InputEventBound
        << QList<QByteArray>{"{\"type\":\"mouse_move\",\"x\":1,\"y\":1}", {}, pattern(PeerMessage::InputEventBound)};
    QTest::newRow("host frames, one block")
        << false << PeerMessage::FrameBound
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
    QTest::newRow("input event one byte over") << PeerMessage::InputEventBound << PeerMessage::InputEventBound + 1;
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
        delete receiver; // as a page would when the first message closes it
    });

    pair.client->write(PeerMessage::block("one") + PeerMessage::block("two"));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);

    // A message sent after the deletion reaches a new channel on the same socket: by then the
    // old channel has had every chance to go on with "two".
    MessageChannel next(pair.accepted, PeerMessage::InputEventBound);
    QSignalSpy received(&next, &MessageChannel::messageReceived);
    pair.client->write(PeerMessage::block("three"));
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last().at(0).toByteArray() == "three", 5000);
    QCOMPARE(handled, 1);
}

// Thousands of messages already waiting: they come out in order, and a call queued before the
// first of them was handled runs before the last one is.
void TestMessageChannel::floodIsHandedOutOverSeveralTurns()
{
    LoopbackPair pair;
    QVERIFY(pair.open());
    constexpr int count = 4000;
    QByteArray flood;
    for (int i = 0; i < count; ++i)
        flood += PeerMessage::block(floodMessage(i, 24));
    pair.client->write(flood);
    QTRY_COMPARE_WITH_TIMEOUT(pair.accepted->bytesAvailable(), flood.size(), 10000);

    MessageChannel receiver(pair.accepted, PeerMessage::InputEventBound);
    QSignalSpy received(&receiver, &MessageChannel::messageReceived);
    qsizetype receivedWhenOtherWorkRan = -1;
    QMetaObject::invokeMethod(
        this, [&] { receivedWhenOtherWorkRan = received.size(); }, Qt::QueuedConnection);

    QTRY_COMPARE_WITH_TIMEOUT(received.size(), count, 10000);
    for (int i = 0; i < count; ++i)
        QCOMPARE(received.at(i).at(0).toByteArray(), floodMessage(i, 24));
    QVERIFY2(receivedWhenOtherWorkRan >= 0 && receivedWhenOtherWorkRan < count,
             qPrintable(QStringLiteral("the queued call ran after %1 messages").arg(receivedWhenOtherWorkRan)));
}

// A sender on another thread writes far more than the read bound while this thread handles
// what arrives: neither the socket nor the channel ever holds much more than the bound.
void TestMessageChannel::floodKeepsBuffersBounded()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    constexpr int count = 16000;
    constexpr int size = 1000;
    QByteArray flood;
    for (int i = 0; i < count; ++i)
        flood += PeerMessage::block(floodMessage(i, size));
    QVERIFY(flood.size() > 100 * MessageChannel::ReadBufferSize);

    FloodWriter writer(server.serverPort(), flood);
    QVERIFY(server.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    MessageChannel receiver(accepted.get(), PeerMessage::FrameBound);
    qint64 mostInSocket = 0;
    qsizetype mostInChannel = 0;
    int received = 0;
    bool inOrder = true;
    connect(&receiver, &MessageChannel::messageReceived, this, [&](const QByteArray &payload) {
        inOrder = inOrder && payload == floodMessage(received, size);
        ++received;
        mostInSocket = qMax(mostInSocket, accepted->bytesAvailable());
        mostInChannel = qMax(mostInChannel, receiver.pendingBytes());
    });

    QTRY_COMPARE_WITH_TIMEOUT(received, count, 60000);
    // The writer's last send may return only after the reader has taken its bytes.
    QTRY_VERIFY(writer.wroteAll());
    QVERIFY(inOrder);
    QVERIFY2(mostInSocket <= MessageChannel::ReadBufferSize, qPrintable(QString::number(mostInSocket)));
    // One chunk, of which the message being handed out is already taken.
    QVERIFY2(mostInChannel <= MessageChannel::ReadBufferSize, qPrintable(QString::number(mostInChannel)));
}

QTEST_GUILESS_MAIN(TestMessageChannel)
#include "test_message_channel.moc"
