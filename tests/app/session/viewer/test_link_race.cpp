// Several routes to one host tried at once: the first the host answers on decides, whatever
// became of the others, and a route through a relay carries its key before the handshake.
#include "DesktopTestSupport.h"
#include "LinkRace.h"
#include "PeerMessage.h"
#include "ViewerHandshake.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QByteArray kKey("relay-key-0123456789");

// A relay reduced to one pairing: takes a connection, checks that its first bytes are the
// key, then joins it to the host and passes bytes both ways. A wrong key is cut off.
class KeyGate : public QTcpServer
{
public:
    explicit KeyGate(quint16 hostPort)
        : m_hostPort(hostPort)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] { admit(nextPendingConnection()); });
    }

    int joined() const { return m_joined; }

private:
    void admit(QTcpSocket *viewer)
    {
        connect(viewer, &QTcpSocket::readyRead, viewer, [this, viewer] {
            if (viewer->property("joined").toBool() || viewer->bytesAvailable() < kKey.size())
                return;
            if (viewer->read(kKey.size()) != kKey) {
                viewer->abort();
                return;
            }
            viewer->setProperty("joined", true);
            auto *host = new QTcpSocket(viewer);
            connect(host, &QTcpSocket::connected, viewer, [this, viewer, host] {
                ++m_joined;
                host->write(viewer->readAll());
                connect(viewer, &QTcpSocket::readyRead, host, [viewer, host] { host->write(viewer->readAll()); });
                connect(host, &QTcpSocket::readyRead, viewer, [viewer, host] { viewer->write(host->readAll()); });
            });
            connect(host, &QTcpSocket::disconnected, viewer, &QTcpSocket::disconnectFromHost);
            host->connectToHost(QHostAddress::LocalHost, m_hostPort);
        });
    }

    quint16 m_hostPort;
    int m_joined = 0;
};

using Path = LinkRace::Path;

} // namespace

class TestLinkRace : public QObject
{
    Q_OBJECT

private slots:
    void firstAnswerDecides_data();
    void firstAnswerDecides();
    void noRouteAtAll();

private:
    static LinkRace *raceFor(TestHost &host, const QString &password, QObject *parent);
};

LinkRace *TestLinkRace::raceFor(TestHost &host, const QString &password, QObject *parent)
{
    const ViewerHandshake::Inputs inputs{password, host.keys().fingerprint()};
    return new LinkRace([inputs] { return new ViewerHandshake(inputs); }, PeerMessage::FrameBound,
                        std::chrono::seconds(5), parent);
}

void TestLinkRace::firstAnswerDecides_data()
{
    QTest::addColumn<QStringList>("routes"); // "host", "relay", "dead" or "wrong key"
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<PeerLink::End>("end"); // None: the decided link is open
    QTest::addColumn<Path>("path");
    QTest::newRow("dead address, then the host")
        << QStringList{"dead", "host"} << true << PeerLink::End::None << Path::Direct;
    QTest::newRow("only the relay") << QStringList{"relay"} << true << PeerLink::End::None << Path::Relay;
    QTest::newRow("dead address and the relay")
        << QStringList{"dead", "relay"} << true << PeerLink::End::None << Path::Relay;
    QTest::newRow("relay with a wrong key, then the host")
        << QStringList{"wrong key", "host"} << true << PeerLink::End::None << Path::Direct;
    QTest::newRow("wrong password is the host's answer")
        << QStringList{"dead", "relay"} << false << PeerLink::End::Refused << Path::Relay;
    QTest::newRow("every route dead") << QStringList{"dead", "dead"} << true << PeerLink::End::ConnectFailed
                                      << Path::Direct;
    QTest::newRow("cut by the relay, nothing else")
        << QStringList{"wrong key", "dead"} << true << PeerLink::End::Refused << Path::Direct;
}

void TestLinkRace::firstAnswerDecides()
{
    QFETCH(QStringList, routes);
    QFETCH(bool, rightPassword);
    QFETCH(PeerLink::End, end);
    QFETCH(Path, path);
    TestHost host;
    KeyGate relay(host.port());
    QObject owner;
    LinkRace *race = raceFor(host, rightPassword ? host.code() : QStringLiteral("ZZZZZZ"), &owner);
    QSignalSpy decided(race, &LinkRace::decided);
    for (const QString &route : routes) {
        if (route == QLatin1String("host"))
            race->add({Path::Direct, QStringLiteral("127.0.0.1"), host.port(), {}});
        else if (route == QLatin1String("dead"))
            race->add({Path::Direct, QStringLiteral("127.0.0.1"), closedPort(), {}});
        else
            race->add({Path::Relay, QStringLiteral("127.0.0.1"), relay.serverPort(),
                       route == QLatin1String("relay") ? kKey : QByteArray("not-the-key-at-all!!")});
    }
    QVERIFY(decided.wait(10000));
    QCOMPARE(decided.size(), 1);
    auto *link = decided.first().at(0).value<PeerLink *>();
    QVERIFY(link);
    QCOMPARE(link->end(), end);
    QCOMPARE(link->isOpen(), end == PeerLink::End::None);
    QCOMPARE(decided.first().at(1).value<Path>(), path);
    QVERIFY(race->isDecided());
    // Nothing more is decided, whatever the other routes do later.
    QTest::qWait(200);
    QCOMPARE(decided.size(), 1);
    if (end == PeerLink::End::None)
        QCOMPARE(host.connections(), 1);
}

// Only the relay was to be tried and its key could not be had: decided, with no link.
void TestLinkRace::noRouteAtAll()
{
    TestHost host;
    QObject owner;
    LinkRace *race = raceFor(host, host.code(), &owner);
    QSignalSpy decided(race, &LinkRace::decided);
    race->expect(1);
    QTest::qWait(50);
    QVERIFY(decided.isEmpty());
    race->withdrawExpected();
    QCOMPARE(decided.size(), 1);
    QCOMPARE(decided.first().at(0).value<PeerLink *>(), nullptr);
}

QTEST_MAIN(TestLinkRace)
#include "test_link_race.moc"
