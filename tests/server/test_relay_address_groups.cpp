// The relay's cap on connections waiting from one address, seen from many real source
// addresses: a subscriber usually holds a whole IPv6 /64, so every address in it must share
// one cap, while another /64 (or an IPv4 address, even one the kernel hands over mapped into
// IPv6) keeps a cap of its own. The addresses live on the loopback interface of a network
// namespace of the test's own (tests/with-netns.sh); without one the test is skipped.
#include "TestServer.h"
#include "relay/RelayServer.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// The server process cannot listen on both families at once (--listen takes one address, and
// "::" is IPv6 only), so the relay that sees IPv4 peers mapped into IPv6 runs in this process.
enum class Relay { ServerProcessOnIpv6, InProcessDualStack };

QStringList range(const QString &prefix, int first, int last)
{
    QStringList addresses;
    for (int i = first; i <= last; ++i)
        addresses << prefix + QString::number(i, 16);
    return addresses;
}

// Every address the rows bind to, besides 127.0.0.0/8 and ::1 which loopback has already.
QStringList testAddresses()
{
    return range(QStringLiteral("2001:db8:1::"), 1, 0x30) + range(QStringLiteral("2001:db8:2::"), 1, 0x10)
        + QStringList{QStringLiteral("2001:db8:3::1")};
}

// Runs `ip -batch -` over the lines; "" when it succeeded, else what it said.
QString runIp(const QStringList &lines)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")});
    if (!ip.waitForStarted(10000))
        return QStringLiteral("cannot run ip: %1").arg(ip.errorString());
    ip.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    ip.closeWriteChannel();
    if (!ip.waitForFinished(30000) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0)
        return QString::fromLocal8Bit(ip.readAllStandardError()).trimmed();
    return {};
}

// Why the loopback addresses cannot be set up here ("" when they can): they go only into a
// namespace of the test's own, recognised by having nothing but a loopback interface.
QString namespaceMissing()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to add addresses to a network namespace of its own");
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack))
            return QStringLiteral("not in a network namespace of its own (interface %1 is here); run it through "
                                  "ctest, which wraps it in tests/with-netns.sh")
                .arg(interface.name());
    }
    return {};
}

// Opens a connection to the relay on loopback, of the source's own family.
std::unique_ptr<QTcpSocket> connectFrom(const QString &source, quint16 port)
{
    const QHostAddress from(source);
    const QHostAddress relay(from.protocol() == QAbstractSocket::IPv4Protocol ? QHostAddress::LocalHost
                                                                              : QHostAddress::LocalHostIPv6);
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(from, 0))
        return nullptr;
    socket->connectToHost(relay, port);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000))
        return nullptr;
    return socket;
}

// Whether the relay still holds the connection, read from the descriptor itself so that the
// answer does not depend on when the event loop last looked: a waiting connection is sent
// nothing, so anything to read (the reset or end of a close) means it was closed.
bool stillOpen(const QTcpSocket &socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState || socket.socketDescriptor() < 0)
        return false;
    pollfd p{int(socket.socketDescriptor()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

} // namespace

Q_DECLARE_METATYPE(QList<QStringList>)

class RelayAddressGroupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pendingCapPerAddressGroup_data();
    void pendingCapPerAddressGroup();

private:
    bool m_addressesAdded = false;
};

void RelayAddressGroupsTest::initTestCase()
{
    const QString missing = namespaceMissing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QStringList add;
    for (const QString &address : testAddresses())
        add << QStringLiteral("addr add %1/64 dev lo nodad").arg(address);
    const QString error = runIp(add);
    if (!error.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot add the test's addresses to lo: %1").arg(error)));
    m_addressesAdded = true;
    QVERIFY2(TestServer::unavailableReason().isEmpty(), qPrintable(TestServer::unavailableReason()));
}

void RelayAddressGroupsTest::cleanupTestCase()
{
    if (!m_addressesAdded)
        return;
    QStringList remove;
    for (const QString &address : testAddresses())
        remove << QStringLiteral("addr del %1/64 dev lo").arg(address);
    runIp(remove);
}

// fullGroups: the source addresses of each group that is given one connection more than the
// cap, spread over its addresses in turn; welcome: sources from which one more connection must
// still wait once those groups are full.
void RelayAddressGroupsTest::pendingCapPerAddressGroup_data()
{
    QTest::addColumn<int>("relay"); // a Relay
    QTest::addColumn<QList<QStringList>>("fullGroups");
    QTest::addColumn<QStringList>("welcome");

    const QStringList firstSlash64 = range(QStringLiteral("2001:db8:1::"), 1, 0x30);
    const QStringList secondSlash64 = range(QStringLiteral("2001:db8:2::"), 1, 0x10);

    QTest::newRow("one /64, many addresses") << int(Relay::ServerProcessOnIpv6) << QList<QStringList>{firstSlash64}
                                             << QStringList{QStringLiteral("2001:db8:2::1"), QStringLiteral("::1")};
    QTest::newRow("two /64s, a cap each")
        << int(Relay::ServerProcessOnIpv6) << QList<QStringList>{firstSlash64, secondSlash64}
        << QStringList{QStringLiteral("2001:db8:3::1")};
    // Mapped into IPv6, every IPv4 address would fall in ::/64, and one would shut out all.
    QTest::newRow("IPv4 mapped into IPv6, as its IPv4 address")
        << int(Relay::InProcessDualStack) << QList<QStringList>{{QStringLiteral("127.0.0.2")}}
        << QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("::1"), QStringLiteral("2001:db8:1::1")};
    QTest::newRow("IPv4 apart from a full ::/64")
        << int(Relay::InProcessDualStack) << QList<QStringList>{{QStringLiteral("::1")}}
        << QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("2001:db8:1::1")};
}

void RelayAddressGroupsTest::pendingCapPerAddressGroup()
{
    QFETCH(int, relay);
    QFETCH(QList<QStringList>, fullGroups);
    QFETCH(QStringList, welcome);

    // The server process runs with the default limits as well.
    const RelayServer::Limits limits;
    const int cap = limits.maxPendingPerAddress;
    QVERIFY(cap * (fullGroups.size() + 1) < limits.maxPending); // only the per-address cap is met

    TestServer server;
    RelayServer inProcess(limits);
    quint16 port = 0;
    if (Relay(relay) == Relay::ServerProcessOnIpv6) {
        port = TestServer::freeTcpPort();
        QVERIFY(port != 0);
        server.setListenAddress(QStringLiteral("[::]"));
        QVERIFY2(server.start({QStringLiteral("--relay-port"), QString::number(port), QStringLiteral("--relay-host"),
                               QStringLiteral("::1")}),
                 qPrintable(server.log()));
    } else {
        QVERIFY(inProcess.listen(QHostAddress(QHostAddress::Any), 0));
        port = inProcess.serverPort();
    }

    // Nothing is sent: each connection waits for its key. The relay gives it ten seconds for
    // that, far more than opening them all takes.
    std::vector<std::vector<std::unique_ptr<QTcpSocket>>> groups(fullGroups.size());
    for (qsizetype g = 0; g < fullGroups.size(); ++g) {
        const QStringList &sources = fullGroups[g];
        for (int i = 0; i <= cap; ++i) {
            const QString &source = sources[i % sources.size()];
            groups[g].push_back(connectFrom(source, port));
            QVERIFY2(groups[g].back(), qPrintable(QStringLiteral("cannot connect from %1").arg(source)));
        }
    }
    std::vector<std::unique_ptr<QTcpSocket>> welcomed;
    for (const QString &source : welcome) {
        welcomed.push_back(connectFrom(source, port));
        QVERIFY2(welcomed.back(), qPrintable(QStringLiteral("cannot connect from %1").arg(source)));
    }

    // The relay takes connections in the order they came: once one more from a full group is
    // refused, it has decided about every connection before it. Were it let in to wait instead,
    // it would be closed only when the relay gave up waiting for its key, and the first
    // connection, which came sooner, would have been closed before it.
    auto last = connectFrom(fullGroups.constLast().constLast(), port);
    QVERIFY(last);
    QTcpSocket &first = *groups.front().front();
    QVERIFY(QTest::qWaitFor([&] { return last->state() == QAbstractSocket::UnconnectedState || !stillOpen(first); },
                            30000));
    QVERIFY2(stillOpen(first), "a connection past the cap of its group was let in to wait for its key");

    for (qsizetype g = 0; g < fullGroups.size(); ++g) {
        int open = 0;
        for (const auto &socket : groups[g])
            open += stillOpen(*socket) ? 1 : 0;
        QVERIFY2(open == cap,
                 qPrintable(QStringLiteral("%1 of %2 connections from the group of %3 wait, not %4")
                                .arg(open)
                                .arg(groups[g].size())
                                .arg(fullGroups[g].constFirst())
                                .arg(cap)));
    }
    for (qsizetype i = 0; i < welcome.size(); ++i)
        QVERIFY2(stillOpen(*welcomed[size_t(i)]),
                 qPrintable(QStringLiteral("the connection from %1 was refused").arg(welcome[i])));
    if (Relay(relay) == Relay::InProcessDualStack)
        QCOMPARE(inProcess.pendingCount(), cap * int(fullGroups.size()) + int(welcome.size()));
}

QTEST_GUILESS_MAIN(RelayAddressGroupsTest)
#include "test_relay_address_groups.moc"
