// The relay in this process over loopback, with small limits: key expiry and the caps on
// pending connections and joined pairs.
#include "relay/RelayServer.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Returns null if the connection is not up within five seconds. The relay shares this thread, so
// it makes progress only while the test runs the event loop, as qWaitFor does. Being connected
// does not yet mean the relay has taken the connection, and the bytes written here go out as later
// waits run the loop.
std::unique_ptr<QTcpSocket> connectWith(const RelayServer &relay, const QByteArray &firstBytes)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), relay.serverPort());
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000))
        return nullptr;
    socket->write(firstBytes);
    return socket;
}

// True at once for a socket that is already closed; false if it is still open after ten seconds.
bool closes(QTcpSocket *socket)
{
    return QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 10000);
}

// Success also shows that the relay has joined the two, which is why callers may compare pairCount
// straight afterwards without retrying.
bool passes(QTcpSocket *from, QTcpSocket *to, const QByteArray &bytes)
{
    from->write(bytes);
    if (!QTest::qWaitFor([&] { return to->bytesAvailable() >= bytes.size(); }, 5000))
        return false;
    return to->read(bytes.size()) == bytes;
}

} // namespace

class RelayServerTest : public QObject
{
    Q_OBJECT

private slots:
    void expiredKeyClosesWaitingConnection();
    void pendingConnectionsCapped_data();
    void pendingConnectionsCapped();
    void pairsCapped();
    void keysCapped();
    void closingSideIsPassedOnInFull();
    void accountLimits_data();
    void accountLimits();
    void idlePairClosed();
};

void RelayServerTest::expiredKeyClosesWaitingConnection()
{
    RelayServer::Limits limits;
    limits.keyLifetimeMs = 300;
    RelayServer relay(limits);
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray key = relay.issueKey(1);
    QCOMPARE(key.size(), RelayServer::keyLength());
    auto waiting = connectWith(relay, key);
    QVERIFY(waiting);
    // The key was sent whole and no partner came, so it is the 300 ms lifetime that ends the wait.
    QVERIFY(closes(waiting.get()));
    QCOMPARE(relay.pendingCount(), 0);
    // Presenting the expired key again must not start a new wait.
    auto late = connectWith(relay, key);
    QVERIFY(late);
    QVERIFY(closes(late.get()));
}

void RelayServerTest::pendingConnectionsCapped_data()
{
    QTest::addColumn<int>("maxPending");
    QTest::addColumn<int>("maxPendingPerAddress");
    // Each row sets one cap to 2 and leaves the other at 64, so the third connection can meet just
    // one of them.
    QTest::newRow("in all") << 2 << 64;
    QTest::newRow("from one address") << 64 << 2;
}

void RelayServerTest::pendingConnectionsCapped()
{
    QFETCH(int, maxPending);
    QFETCH(int, maxPendingPerAddress);
    RelayServer::Limits limits;
    limits.maxPending = maxPending;
    limits.maxPendingPerAddress = maxPendingPerAddress;
    RelayServer relay(limits);
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    auto first = connectWith(relay, {});
    auto second = connectWith(relay, {});
    // Both must be counted before the third connects; otherwise the relay might not yet be full
    // when it arrives.
    QTRY_COMPARE(relay.pendingCount(), 2);
    auto third = connectWith(relay, {});
    QVERIFY(third);
    QVERIFY(closes(third.get()));
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    if (maxPendingPerAddress == 2) {
        // Another address still gets in.
        QTcpSocket elsewhere;
        // Binding to another loopback address gives the connection a different source, so the
        // count can reach 3 although the cap for one address is 2.
        QVERIFY(elsewhere.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        elsewhere.connectToHost(QHostAddress(QHostAddress::LocalHost), relay.serverPort());
        QTRY_COMPARE(relay.pendingCount(), 3);
    }
    // Pending connections that leave make room.
    first->abort();
    second->abort();
    // The socket from the other address closed when its block ended, so it has to leave the count
    // too. Waiting for 0 matters because the pair below needs two pending places, the whole of the
    // cap.
    QTRY_COMPARE(relay.pendingCount(), 0);
    const QByteArray key = relay.issueKey(1);
    auto a = connectWith(relay, key);
    auto b = connectWith(relay, key);
    QVERIFY(a && b);
    QVERIFY(passes(a.get(), b.get(), "through"));
}

void RelayServerTest::pairsCapped()
{
    RelayServer::Limits limits;
    limits.maxPairs = 1;
    RelayServer relay(limits);
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray firstKey = relay.issueKey(1);
    // Issued before any pair exists: the cap on pairs is met when the connections try to join, not
    // when the key is handed out.
    const QByteArray secondKey = relay.issueKey(1);
    auto a = connectWith(relay, firstKey);
    auto b = connectWith(relay, firstKey);
    QVERIFY(passes(a.get(), b.get(), "one"));
    QCOMPARE(relay.pairCount(), 1);

    auto c = connectWith(relay, secondKey);
    auto d = connectWith(relay, secondKey);
    QVERIFY(closes(c.get()) && closes(d.get()));
    // Sent in the opposite direction to the first message, so this also shows that the pair
    // carries data both ways.
    QVERIFY(passes(b.get(), a.get(), "still one"));

    // When the first pair ends, a new one may join.
    a->disconnectFromHost();
    QVERIFY(closes(b.get()));
    // With maxPairs at 1, the new pair would be refused while the old one still counted.
    QTRY_COMPARE(relay.pairCount(), 0);
    const QByteArray thirdKey = relay.issueKey(1);
    auto e = connectWith(relay, thirdKey);
    auto f = connectWith(relay, thirdKey);
    QVERIFY(passes(e.get(), f.get(), "two"));
}

void RelayServerTest::keysCapped()
{
    RelayServer::Limits limits;
    limits.maxKeys = 3;
    RelayServer relay(limits);
    QSet<QByteArray> keys;
    for (int i = 0; i < 3; ++i)
        keys.insert(relay.issueKey(1));
    // A set drops duplicates, so a size of 3 proves the keys differ. An empty key means refusal,
    // which is why it is ruled out before the fourth request is expected to return one.
    QCOMPARE(keys.size(), 3);
    QVERIFY(!keys.contains(QByteArray()));
    QVERIFY(relay.issueKey(1).isEmpty());
}

void RelayServerTest::closingSideIsPassedOnInFull()
{
    RelayServer relay({});
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray key = relay.issueKey(1);
    auto sender = connectWith(relay, key);
    auto receiver = connectWith(relay, key);
    QVERIFY(sender && receiver);
    // Far more than the relay holds at once, sent and closed before the receiver reads any.
    QByteArray bulk(8 * 1024 * 1024, Qt::Uninitialized);
    // Varying bytes (0, 4, 8, 13 and so on) make changed or misplaced data show up in the final
    // comparison.
    for (qsizetype i = 0; i < bulk.size(); ++i)
        bulk[i] = char(i * 31 / 7);
    sender->write(bulk);
    // Qt holds the close back until the queued bytes are written, so this does not cut the bulk
    // short.
    sender->disconnectFromHost();
    QByteArray got;
    // Once 64 KiB are buffered the socket stops reading, which pushes the backlog towards the
    // relay and the sender.
    receiver->setReadBufferSize(64 * 1024); // a slow reader
    QVERIFY(QTest::qWaitFor(
        [&] {
            got += receiver->readAll();
            return receiver->state() == QAbstractSocket::UnconnectedState;
        },
        30000));
    // Picks up whatever is still buffered after the close was seen.
    got += receiver->readAll();
    QCOMPARE(got.size(), bulk.size());
    QVERIFY(got == bulk);
    QTRY_COMPARE(relay.pairCount(), 0);
}

// One account past its allowance or its cap is refused while another is served; a pair that
// ends gives its account's room back.
void RelayServerTest::accountLimits_data()
{
    QTest::addColumn<int>("maxPerAccount");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("refusalValue"); // a RelayServer::KeyRefusal
    // The third key for account 1 is refused in both rows: here the burst of 2 is spent with the
    // cap of 100 far off, and in the next row the cap of 2 is full with burst to spare.
    QTest::newRow("keys per second") << 100 << 2 << int(RelayServer::KeyRefusal::AccountRate);
    QTest::newRow("keys and pairs held") << 2 << 100 << int(RelayServer::KeyRefusal::AccountFull);
}

void RelayServerTest::accountLimits()
{
    QFETCH(int, maxPerAccount);
    QFETCH(int, burst);
    QFETCH(int, refusalValue);
    const auto refusal = RelayServer::KeyRefusal(refusalValue);
    RelayServer::Limits limits;
    limits.maxPerAccount = maxPerAccount;
    limits.keyBurstPerAccount = burst;
    limits.keysPerSecondPerAccount = 0.001; // nothing comes back during the test
    RelayServer relay(limits);
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray first = relay.issueKey(1);
    QVERIFY(!relay.issueKey(1).isEmpty());
    RelayServer::KeyRefusal why = RelayServer::KeyRefusal::None;
    QVERIFY(relay.issueKey(1, &why).isEmpty());
    QCOMPARE(why, refusal);
    // Another account is served, and why goes back to None, so a success overwrites the earlier
    // refusal.
    QVERIFY(!relay.issueKey(2, &why).isEmpty());
    QCOMPARE(why, RelayServer::KeyRefusal::None);

    // The rate row ends here, since its spent burst would not return in time for another key.
    if (refusal == RelayServer::KeyRefusal::AccountFull) {
        // Joined, the key's room is the pair's; closed, the account may take a key again.
        auto a = connectWith(relay, first);
        auto b = connectWith(relay, first);
        QVERIFY(passes(a.get(), b.get(), "held"));
        // The joined pair and the second, unused key together fill the account's cap of 2.
        QVERIFY(relay.issueKey(1).isEmpty());
        a->disconnectFromHost();
        QVERIFY(closes(b.get()));
        // The room comes back when the relay drops the pair, so the next key is requested only
        // after the count reaches 0.
        QTRY_COMPARE(relay.pairCount(), 0);
        QVERIFY(!relay.issueKey(1).isEmpty());
    }
}

void RelayServerTest::idlePairClosed()
{
    RelayServer::Limits limits;
    limits.idleMs = 500;
    RelayServer relay(limits);
    QVERIFY(relay.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const QByteArray key = relay.issueKey(1);
    auto a = connectWith(relay, key);
    auto b = connectWith(relay, key);
    // The exchange proves the pair was joined and working; after it nothing is sent, so the 500 ms
    // idle limit closes both sides.
    QVERIFY(passes(a.get(), b.get(), "hello"));
    QCOMPARE(relay.pairCount(), 1);
    QVERIFY(closes(a.get()));
    QVERIFY(closes(b.get()));
    QTRY_COMPARE(relay.pairCount(), 0);
}

// The sockets need an event loop but no display.
QTEST_GUILESS_MAIN(RelayServerTest)
#include "test_relay_server.moc"
