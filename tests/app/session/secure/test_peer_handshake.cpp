// Both sides of the peer handshake on real loopback connections: the greeting, TLS with the
// host's certificate pinned by the viewer, the password check with either secret, and every
// way it is refused, counted or cut short. Raw sockets stand in for peers that do not speak it.
#include "HostAccess.h"
#include "HostHandshake.h"
#include "HostIdentity.h"
#include "PeerMessage.h"
#include "ViewerHandshake.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Error = PeerHandshake::Error;
using Status = HandshakeMessage::Offer::Status;

Q_DECLARE_METATYPE(PeerHandshake::Error)
Q_DECLARE_METATYPE(HandshakeMessage::Offer::Status)

namespace {

// Hands out unencrypted QSslSockets, as the sharing port's listener does.
class SslListener : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

const QString kCode = QStringLiteral("CCCCCC");
const QString kPassword = QStringLiteral("correct horse battery");

// A host: its identity and access, and the handshake of each connection it accepts.
struct Host
{
    QTemporaryDir dir;
    HostIdentity identity = HostIdentity::loadOrCreate(dir.path());
    // Every draw picks the alphabet's eleventh symbol: the code is always kCode.
    HostAccess access{dir.filePath(QStringLiteral("password")), AccessCode([](quint32) { return 10u; })};
    SslListener listener;
    QList<QPointer<HostHandshake>> handshakes;
    Status status = Status::Ready;
    std::chrono::milliseconds deadline = PeerHandshake::kDeadline;

    Host()
    {
        listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this] {
            auto *socket = static_cast<QSslSocket *>(listener.nextPendingConnection());
            auto *handshake = new HostHandshake(identity, &access, status, socket);
            handshake->setDeadline(deadline);
            // As the sharing server does: a failed handshake's connection is closed.
            QObject::connect(handshake, &PeerHandshake::failed, socket, &QSslSocket::disconnectFromHost);
            handshakes.append(handshake);
            handshake->start(socket);
        });
    }
    quint16 port() const { return listener.serverPort(); }
    HostHandshake *last() const { return handshakes.isEmpty() ? nullptr : handshakes.last().data(); }
};

// One viewer connection to `host`, run until both sides are done.
struct Attempt
{
    QSslSocket socket;
    ViewerHandshake viewer;

    Attempt(Host &host, const ViewerHandshake::Inputs &inputs)
        : viewer(inputs)
    {
        QObject::connect(&socket, &QSslSocket::connected, &viewer, [this] { viewer.start(&socket); });
        // As the viewer session does: a failed handshake's connection is closed.
        QObject::connect(&viewer, &PeerHandshake::failed, &socket, &QSslSocket::abort);
        socket.connectToHost(QHostAddress::LocalHost, host.port());
    }
};

bool bothDone(const Host &host, const Attempt &attempt)
{
    return attempt.viewer.isDone() && host.last() && host.last()->isDone();
}

// A party in the middle that ends each side's TLS itself: to the viewer it shows a certificate
// of its own, to the host it is a TLS client, and between the two it passes every byte on.
class TlsInTheMiddle : public QObject
{
public:
    explicit TlsInTheMiddle(quint16 hostPort)
        : m_hostPort(hostPort)
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, &TlsInTheMiddle::onViewer);
    }
    quint16 port() const { return m_listener.serverPort(); }
    QByteArray fingerprint() const { return m_identity.fingerprint(); }

private:
    void onViewer()
    {
        m_viewer = static_cast<QSslSocket *>(m_listener.nextPendingConnection());
        m_host.connectToHost(QHostAddress::LocalHost, m_hostPort);
        connect(&m_host, &QSslSocket::readyRead, this, [this] {
            if (!m_host.isEncrypted()) {
                if (m_host.bytesAvailable() < PeerGreeting::kSize)
                    return;
                // The host's greeting goes on as it is; then TLS on both sides, each its own.
                m_viewer->write(m_host.read(PeerGreeting::kSize));
                m_viewer->flush();
                QSslConfiguration server = QSslConfiguration::defaultConfiguration();
                server.setLocalCertificate(m_identity.certificate());
                server.setPrivateKey(m_identity.privateKey());
                server.setPeerVerifyMode(QSslSocket::VerifyNone);
                m_viewer->setSslConfiguration(server);
                m_viewer->startServerEncryption();
                QSslConfiguration client = QSslConfiguration::defaultConfiguration();
                client.setPeerVerifyMode(QSslSocket::QueryPeer);
                m_host.setSslConfiguration(client);
                m_host.startClientEncryption();
                return;
            }
            m_viewer->write(m_host.readAll());
        });
        connect(m_viewer, &QSslSocket::readyRead, this, [this] {
            if (m_host.isEncrypted())
                m_host.write(m_viewer->readAll());
        });
        connect(&m_host, &QSslSocket::encrypted, this, [this] { m_host.write(m_viewer->readAll()); });
        connect(m_viewer, &QSslSocket::disconnected, &m_host, &QSslSocket::disconnectFromHost);
    }

    quint16 m_hostPort;
    QTemporaryDir m_dir;
    HostIdentity m_identity = HostIdentity::loadOrCreate(m_dir.path());
    SslListener m_listener;
    QSslSocket *m_viewer = nullptr;
    QSslSocket m_host;
};

} // namespace

class TestPeerHandshake : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void codeIsTypedLoosely();
    void failuresBackOffPerAddress();
    void oldStreamClientGetsOnlyTheGreeting();
    void silentPeerIsCutAtTheDeadline();
    void otherVersionsAreRefused_data();
    void otherVersionsAreRefused();
    void viewerSendsNothingToAHostOfAnotherVersion();
    void manInTheMiddleFailsKeyConfirmation();
};

void TestPeerHandshake::outcomes_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("runPassword");    // the host accepts kPassword for this run
    QTest::addColumn<QString>("fingerprint"); // "right", "none" or "other"
    QTest::addColumn<Status>("status");
    QTest::addColumn<Error>("viewerError");
    QTest::addColumn<Error>("hostError");
    QTest::addColumn<int>("refused");

    QTest::newRow("access code") << kCode << false << "right" << Status::Ready << Error::None << Error::None << 0;
    QTest::newRow("permanent password") << kPassword << true << "right" << Status::Ready << Error::None << Error::None
                                        << 0;
    QTest::newRow("code while a password is set")
        << kCode << true << "right" << Status::Ready << Error::None << Error::None << 0;
    QTest::newRow("wrong code") << "DDDDDD" << false << "right" << Status::Ready << Error::WrongPassword
                                << Error::Closed << 1;
    QTest::newRow("wrong password") << "incorrect horse" << true << "right" << Status::Ready << Error::WrongPassword
                                    << Error::Closed << 1;
    QTest::newRow("password when none is set")
        << kPassword << false << "right" << Status::Ready << Error::WrongPassword << Error::Closed << 1;
    QTest::newRow("no password") << "" << false << "right" << Status::Ready << Error::PasswordNeeded << Error::Closed
                                 << 0;
    QTest::newRow("unknown host") << kCode << false << "none" << Status::Ready << Error::UnknownHost << Error::Closed
                                  << 0;
    QTest::newRow("changed host") << kCode << false << "other" << Status::Ready << Error::HostChanged << Error::Closed
                                  << 0;
    QTest::newRow("access off") << kCode << false << "right" << Status::AccessOff << Error::AccessOff << Error::Refused
                                << 0;
    QTest::newRow("host full") << kCode << false << "right" << Status::Full << Error::HostFull << Error::Refused << 0;
}

void TestPeerHandshake::outcomes()
{
    QFETCH(QString, password);
    QFETCH(bool, runPassword);
    QFETCH(QString, fingerprint);
    QFETCH(Status, status);
    QFETCH(Error, viewerError);
    QFETCH(Error, hostError);
    QFETCH(int, refused);

    Host host;
    QVERIFY2(host.identity.isValid(), qPrintable(host.identity.errorString()));
    if (runPassword)
        QVERIFY(host.access.setRunPassword(kPassword));
    host.status = status;
    const QByteArray expected = fingerprint == QLatin1String("right") ? host.identity.fingerprint()
        : fingerprint == QLatin1String("other")                       ? QByteArray(32, '\x11')
                                                                      : QByteArray();
    Attempt attempt(host, {password, expected});
    QTRY_VERIFY_WITH_TIMEOUT(bothDone(host, attempt), 15000);

    QCOMPARE(attempt.viewer.error(), viewerError);
    QCOMPARE(host.last()->error(), hostError);
    QCOMPARE(host.access.refusedAttempts(), refused);
    // TLS was set up before any of these ends: the viewer saw the host's real key.
    QCOMPARE(attempt.viewer.seenFingerprint(), host.identity.fingerprint());
    if (viewerError == Error::None) {
        const auto method = password == kCode ? HandshakeMessage::Method::AccessCode
                                              : HandshakeMessage::Method::Password;
        QCOMPARE(host.last()->method(), method);
        QVERIFY(attempt.socket.isEncrypted());
        QCOMPARE(attempt.socket.sessionProtocol(), QSsl::TlsV1_3);
    }
}

void TestPeerHandshake::codeIsTypedLoosely()
{
    Host host;
    Attempt attempt(host, {QStringLiteral(" ccc ccc "), host.identity.fingerprint()});
    QTRY_VERIFY_WITH_TIMEOUT(bothDone(host, attempt), 15000);
    QCOMPARE(attempt.viewer.error(), Error::None);
    QCOMPARE(host.last()->error(), Error::None);
}

// Five wrong guesses cost nothing; the sixth is told to wait, and told how long, without a
// password check; a right code does not get past the wait either.
void TestPeerHandshake::failuresBackOffPerAddress()
{
    Host host;
    for (int i = 0; i < AttemptLimiter::kFreeFailures; ++i) {
        Attempt attempt(host, {QStringLiteral("DDDDDD"), host.identity.fingerprint()});
        QTRY_VERIFY_WITH_TIMEOUT(bothDone(host, attempt), 15000);
        QCOMPARE(attempt.viewer.error(), Error::WrongPassword);
    }
    for (const QString &password : {QStringLiteral("DDDDDD"), kCode}) {
        Attempt attempt(host, {password, host.identity.fingerprint()});
        QTRY_VERIFY_WITH_TIMEOUT(bothDone(host, attempt), 15000);
        QCOMPARE(attempt.viewer.error(), Error::TooManyAttempts);
        QCOMPARE(host.last()->error(), Error::Refused);
        QVERIFY(attempt.viewer.waitSeconds() > 0);
        QVERIFY(attempt.viewer.waitSeconds() <= quint32(AttemptLimiter::kFirstWait.count()));
    }
    QCOMPARE(host.access.refusedAttempts(), AttemptLimiter::kFreeFailures + 2);
}

// A client of the old stream sends input events at once and reads frames. It gets the host's
// greeting and at most TLS's refusal, and none of its bytes is read as anything but TLS.
void TestPeerHandshake::oldStreamClientGetsOnlyTheGreeting()
{
    Host host;
    QTcpSocket client;
    QByteArray received;
    connect(&client, &QTcpSocket::readyRead, &client, [&] { received += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, host.port());
    QVERIFY(client.waitForConnected(5000));
    const QByteArray event = R"({"type":"mouse_move","x":10,"y":20,"buttons":0})";
    for (int i = 0; i < 20; ++i)
        PeerMessage::writeBlock(client, event);
    QTRY_VERIFY_WITH_TIMEOUT(host.last() && host.last()->isDone(), 15000);
    QCOMPARE(host.last()->error(), Error::TlsFailed);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(received.startsWith("TARVOH"));
    const QByteArray rest = received.mid(PeerGreeting::kSize);
    constexpr char kTlsAlert = 0x15;
    QVERIFY2(rest.isEmpty() || (rest.at(0) == kTlsAlert && rest.size() <= 7), rest.toHex().constData());
}

void TestPeerHandshake::silentPeerIsCutAtTheDeadline()
{
    Host host;
    host.deadline = std::chrono::milliseconds(300);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, host.port());
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(host.last() && host.last()->isDone(), 5000);
    QCOMPARE(host.last()->error(), Error::TimedOut);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
}

void TestPeerHandshake::otherVersionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<Error>("error");
    PeerGreeting newer = PeerGreeting::fresh(PeerGreeting::Role::Viewer);
    newer.version = PeerGreeting::kVersion + 1;
    QTest::newRow("newer version") << newer.encode() << Error::IncompatibleVersion;
    QTest::newRow("a host's greeting") << PeerGreeting::fresh(PeerGreeting::Role::Host).encode() << Error::NotPeer;
    QTest::newRow("not this protocol") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << Error::NotPeer;
}

// A TLS client that sends `greeting` where the viewer's belongs.
void TestPeerHandshake::otherVersionsAreRefused()
{
    QFETCH(QByteArray, greeting);
    QFETCH(Error, error);
    Host host;
    QSslSocket client;
    connect(&client, &QSslSocket::readyRead, &client, [&] {
        if (client.isEncrypted() || client.bytesAvailable() < PeerGreeting::kSize)
            return;
        client.read(PeerGreeting::kSize);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
        client.setSslConfiguration(tls);
        client.startClientEncryption();
    });
    connect(&client, &QSslSocket::encrypted, &client, [&] { client.write(greeting); });
    client.connectToHost(QHostAddress::LocalHost, host.port());
    QTRY_VERIFY_WITH_TIMEOUT(host.last() && host.last()->isDone(), 5000);
    QCOMPARE(host.last()->error(), error);
}

// A viewer facing a host of another version says so and sends nothing, not even its greeting.
void TestPeerHandshake::viewerSendsNothingToAHostOfAnotherVersion()
{
    QTcpServer fakeHost;
    QVERIFY(fakeHost.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    connect(&fakeHost, &QTcpServer::newConnection, &fakeHost, [&] {
        QTcpSocket *peer = fakeHost.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&received, peer] { received += peer->readAll(); });
        PeerGreeting newer = PeerGreeting::fresh(PeerGreeting::Role::Host);
        newer.version = PeerGreeting::kVersion + 1;
        peer->write(newer.encode());
    });
    QSslSocket socket;
    ViewerHandshake viewer({kCode, QByteArray(32, '\x11')});
    connect(&socket, &QSslSocket::connected, &viewer, [&] { viewer.start(&socket); });
    socket.connectToHost(QHostAddress::LocalHost, fakeHost.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.isDone(), 5000);
    QCOMPARE(viewer.error(), Error::IncompatibleVersion);
    QTest::qWait(100);
    QVERIFY(received.isEmpty());
}

// A viewer that trusted the middle's certificate on a first contact still cannot use the code
// through it: its channel identifier carries the middle's fingerprint, the host's its own, so
// the host's tag does not check out and the host never gets a valid one either.
void TestPeerHandshake::manInTheMiddleFailsKeyConfirmation()
{
    Host host;
    TlsInTheMiddle middle(host.port());
    QSslSocket socket;
    ViewerHandshake viewer({kCode, middle.fingerprint()});
    connect(&socket, &QSslSocket::connected, &viewer, [&] { viewer.start(&socket); });
    connect(&viewer, &PeerHandshake::failed, &socket, &QSslSocket::abort);
    socket.connectToHost(QHostAddress::LocalHost, middle.port());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.isDone(), 15000);
    QCOMPARE(viewer.seenFingerprint(), middle.fingerprint());
    QCOMPARE(viewer.error(), Error::WrongPassword);
    QTRY_VERIFY_WITH_TIMEOUT(host.last() && host.last()->isDone(), 15000);
    QVERIFY(host.last()->error() != Error::None);
    QCOMPARE(host.access.refusedAttempts(), 1);
}

QTEST_GUILESS_MAIN(TestPeerHandshake)
#include "test_peer_handshake.moc"
