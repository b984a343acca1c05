// The backend calls against the real tarvo_server on loopback with a throw-away database.
#include "BackendTestSupport.h"
#include "TestServer.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

// Runs AuthService against a server process started for this class, with QCoro::waitFor() blocking
// on each asynchronous call until its result is there. Qt Test runs the slots in the order of
// declaration, and they build on one another: registerThenLogin() creates the account behind
// m_alice, and bindHeartbeatAndList() stores m_deviceId for the upload, preview and refusal slots.
// signedOutCallsFail() ends that session and so has to stay last. Slots that need another account
// or machine make their own ScratchHome and client, which leaves the shared session alone.
class TestBackendLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void registerThenLogin();
    void wrongPasswordKeepsSession();
    void bindHeartbeatAndList();
    void hostIdentityTravelsWithTheDevice();
    void uploadAndSessions();
    void previewRoundTrip();
    void otherAccountsDevicesRefused();
    void bindOverQuotaFails();
    void signedOutCallsFail();

private:
    // A fresh service with its own data directory, optionally signed in with `token`.
    std::unique_ptr<AuthService> client(ScratchHome &home, const std::optional<QString> &token = {});
    QString signUp(const QString &name);

    TestServer m_server;
    QString m_url;
    ScratchHome m_home;
    // Declared after m_home, and so destroyed before it.
    std::unique_ptr<AuthService> m_alice;
    QString m_aliceName;
    // Empty until bindHeartbeatAndList() has run; the slots after it take it for a device bound to
    // m_aliceName.
    QString m_deviceId;
};

void TestBackendLive::initTestCase()
{
    leaveDesktopSession();
    // The quota of three is what bindOverQuotaFails() counts up to; change both together.
    QVERIFY2(m_server.start({QStringLiteral("--device-quota"), QStringLiteral("3")}), qPrintable(m_server.log()));
    m_url = m_server.baseUrl();

    m_aliceName = QStringLiteral("alice%1").arg(QRandomGenerator::global()->bounded(100000));
    m_alice = client(m_home);
}

void TestBackendLive::cleanupTestCase()
{
    m_server.stop();
}

std::unique_ptr<AuthService> TestBackendLive::client(ScratchHome &home, const std::optional<QString> &token)
{
    auto auth = std::make_unique<AuthService>();
    auth->setServerUrl(m_url);
    // Without a token only the URL is set and `home` goes unused; a caller that wants the saved
    // session calls restoreSession() on the service, as registerThenLogin() does. An optional
    // holding an empty string still counts as a token here.
    if (token)
        restoreSession(*auth, home, m_url, token);
    return auth;
}

// Only the token outlives this call: the registering service and its directory are gone on return,
// and the caller passes the token to client() to sign in from a directory of its own. A refused
// registration, or one that left no token, gives an empty string.
QString TestBackendLive::signUp(const QString &name)
{
    ScratchHome home;
    auto auth = client(home);
    const ServiceResult<> registered = QCoro::waitFor(
        auth->registerUser(name, QString(), QStringLiteral("pass-word-1")));
    return registered ? auth->token().value_or(QString()) : QString();
}

void TestBackendLive::registerThenLogin()
{
    QSignalSpy changes(m_alice.get(), &AuthService::changed);
    auto reg = QCoro::waitFor(m_alice->registerUser(m_aliceName, m_aliceName + "@example.test", "pass-word-1"));
    QVERIFY(reg.ok());
    QCOMPARE(reg.message(), QStringLiteral("注册成功"));
    QVERIFY(m_alice->isLoggedIn());
    QCOMPARE(m_alice->username(), m_aliceName);
    QVERIFY(m_alice->quota().has_value());
    QCOMPARE(changes.count(), 1);

    // The same name again is refused with the server's own reason.
    ScratchHome other;
    auto second = client(other);
    auto dup = QCoro::waitFor(second->registerUser(m_aliceName, QString(), "pass-word-1"));
    QVERIFY(!dup.ok());
    // The exact wording is left open. Ruling out the bare "注册失败" and the "网络错误" prefix is what
    // shows that a specific reason came back and that the request did not simply fail on the way.
    QVERIFY(!dup.message().isEmpty() && dup.message() != QStringLiteral("注册失败")
            && !dup.message().startsWith("网络错误"));

    QCoro::waitFor(m_alice->logout());
    QVERIFY(!m_alice->isLoggedIn());
    auto login = QCoro::waitFor(m_alice->login(m_aliceName, "pass-word-1"));
    QVERIFY(login.ok());
    QCOMPARE(login.message(), QStringLiteral("登录成功"));
    // One signal each for the registration, the logout and the login. The refused duplicate ran on
    // another service object, so it adds nothing to this spy.
    QCOMPARE(changes.count(), 3);

    // The next run starts signed in from the session file.
    auto nextRun = client(m_home);
    QCoro::waitFor(nextRun->restoreSession());
    QCOMPARE(nextRun->token(), m_alice->token());
    // client() has already set this URL, so the check shows that restoring the session leaves it
    // in place.
    QCOMPARE(nextRun->serverUrl(), m_url);
}

void TestBackendLive::wrongPasswordKeepsSession()
{
    // Taken before the failed login, because a wrong password must neither clear nor replace the
    // session; the following slots go on using it.
    const auto token = m_alice->token();
    auto wrong = QCoro::waitFor(m_alice->login(m_aliceName, "not-the-password"));
    QVERIFY(!wrong.ok());
    QVERIFY(!wrong.message().isEmpty() && !wrong.message().startsWith("网络错误"));
    QCOMPARE(m_alice->token(), token);
}

void TestBackendLive::bindHeartbeatAndList()
{
    const ServiceResult<std::optional<QString>> host = QCoro::waitFor(m_alice->bindDevice("host"));
    QCOMPARE(host.message(), QStringLiteral("设备已绑定"));
    // A successful result may still hold no id, so success, presence and content are checked in
    // turn, each before the next one relies on it.
    QVERIFY(host.ok() && host.value() && !host.value()->isEmpty());
    // Binding the same machine again gives back the id it already has, not a second device.
    const ServiceResult<std::optional<QString>> again = QCoro::waitFor(m_alice->bindDevice("host"));
    QVERIFY(again.ok());
    QCOMPARE(again.value(), host.value());
    m_deviceId = *host.value();

    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)).ok());
    const ServiceResult<QList<QJsonObject>> listed = QCoro::waitFor(m_alice->listDevices());
    QVERIFY(listed.ok());
    // Copied into a named list because begin(), end() and the iterator found must all belong to
    // one container that is still alive further down.
    const QList<QJsonObject> devices = listed.value();
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const QJsonObject &d) { return d.value("device_id").toString() == m_deviceId; });
    QVERIFY(found != devices.end());
    QCOMPARE(found->value("status").toInt(), 1);
    QCOMPARE(found->value("os_type").toString(), QStringLiteral("linux"));
    const ServiceResult<QString> machineId = QCoro::waitFor(m_alice->getMachineId());
    QVERIFY(machineId.ok());
    // bindDevice() was given no name, so the listed one is the default: the prefix and the first
    // six characters of the machine identifier. An identifier starting "ABCDEF12-" would be listed
    // as "被控端-ABCDEF".
    QCOMPARE(found->value("name").toString(), QStringLiteral("被控端-") + machineId.value().left(6));

    QVERIFY(!QCoro::waitFor(m_alice->sendHeartbeat("no-such-device")).ok());
}

// A host's identity goes with its binding and its heartbeats and comes back in the list, where
// a viewer of the account checks the host against it.
void TestBackendLive::hostIdentityTravelsWithTheDevice()
{
    // Asks the server anew on each call, so it sees what the last heartbeat left. The marker text
    // keeps a missing device apart from one listed without a fingerprint, which would give an
    // empty string.
    const auto listedFingerprint = [this](const QString &deviceId) {
        const QList<QJsonObject> devices = QCoro::waitFor(m_alice->listDevices()).value();
        for (const QJsonObject &device : devices)
            if (device.value("device_id").toString() == deviceId)
                return device.value("fingerprint").toString();
        return QStringLiteral("(not listed)");
    };
    const QString first(64, QLatin1Char('a'));
    const ServiceResult<std::optional<QString>> host = QCoro::waitFor(m_alice->bindDevice("host", first));
    QVERIFY(host.ok() && host.value());
    QCOMPARE(listedFingerprint(*host.value()), first);

    const QString replaced(64, QLatin1Char('b'));
    // A heartbeat that carries another identity overwrites the one stored by the binding.
    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(*host.value(), replaced)).ok());
    QCOMPARE(listedFingerprint(*host.value()), replaced);
    // A viewer's heartbeat, with no identity, leaves it as it is.
    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(*host.value())).ok());
    QCOMPARE(listedFingerprint(*host.value()), replaced);

    // Where the host listens travels the same way.
    const QStringList addresses{"192.168.1.20:28080", "[fd00::20]:28080"};
    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(*host.value(), replaced, addresses)).ok());
    const QList<QJsonObject> devices = QCoro::waitFor(m_alice->listDevices()).value();
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const QJsonObject &d) {
        return d.value("device_id").toString() == *host.value();
    });
    QVERIFY(device != devices.end());
    // The JSON array is compared as a list, so the order of the addresses and the brackets around
    // the IPv6 one must survive the trip too.
    QCOMPARE(device->value("addresses").toVariant().toStringList(), addresses);
}

void TestBackendLive::uploadAndSessions()
{
    // A really encoded picture is needed, since the call fails for bytes that are no JPEG, as the
    // second upload shows.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&jpeg, "JPG"));
    QVERIFY(QCoro::waitFor(m_alice->uploadFrame(m_deviceId, jpeg.data())).ok());
    QVERIFY(!QCoro::waitFor(m_alice->uploadFrame(m_deviceId, QByteArray("not a jpeg"))).ok());

    // The id handed out here is what endSession() needs; for an unknown device no session is
    // opened at all.
    const ServiceResult<qint64> session = QCoro::waitFor(m_alice->startSession(m_deviceId));
    QVERIFY(session.ok());
    QVERIFY(QCoro::waitFor(m_alice->endSession(session.value(), AuthService::SessionOutcome::Ended)).ok());
    QVERIFY(!QCoro::waitFor(m_alice->startSession("no-such-device")).ok());
}

// The host's and the viewer's side of a preview through the service: nothing kept while nobody
// looks; kept once the account looks; fetched whole, then unchanged by its tag, then the new one;
// gone when the host deletes it; another account's client gets none of it.
void TestBackendLive::previewRoundTrip()
{
    // Encodes anew on each call. The comparisons below rely on the same colour giving the same
    // bytes, and on the server handing back the bytes it was sent.
    const auto jpegOf = [](Qt::GlobalColor colour) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(colour);
        QBuffer jpeg;
        jpeg.open(QIODevice::WriteOnly);
        picture.save(&jpeg, "JPG");
        return jpeg.data();
    };
    // An empty tag asks for the picture whatever the caller has; a tag from an earlier answer asks
    // only for something newer.
    const auto fetch = [this](const QByteArray &etag) {
        return QCoro::waitFor(m_alice->fetchPreview(m_deviceId, etag));
    };
    QVERIFY(QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)).ok());
    // The upload's value tells whether the frame was kept. The fallback is the opposite of the
    // expected value, here and in the checks after sendWatching(), so a call that fails outright
    // cannot pass for the right answer.
    QCOMPARE(QCoro::waitFor(m_alice->uploadFrame(m_deviceId, jpegOf(Qt::red))).valueOr(true), false);
    QCOMPARE(fetch({}).value().state, DevicePreview::State::None);

    const ServiceResult<int> watching = QCoro::waitFor(m_alice->sendWatching());
    QVERIFY(watching.ok() && watching.value() > 0);
    // The heartbeat's answer now reports that the account is looking, and the red frame that was
    // dropped above is kept this time.
    QCOMPARE(QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)).valueOr(false), true);
    QCOMPARE(QCoro::waitFor(m_alice->uploadFrame(m_deviceId, jpegOf(Qt::red))).valueOr(false), true);
    const ServiceResult<DevicePreview> fresh = fetch({});
    QVERIFY(fresh.ok());
    QCOMPARE(fresh.value().state, DevicePreview::State::Fresh);
    QCOMPARE(fresh.value().jpeg, jpegOf(Qt::red));
    QVERIFY(!fresh.value().etag.isEmpty());
    // Compared in UTC and in both directions, with a minute's room for rounding and a slow run.
    QVERIFY(qAbs(fresh.value().takenAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    const ServiceResult<DevicePreview> same = fetch(fresh.value().etag);
    QCOMPARE(same.value().state, DevicePreview::State::Unchanged);
    // An unchanged answer brings no picture, so the caller has to hold on to the one it fetched
    // with that tag.
    QVERIFY(same.value().jpeg.isEmpty());

    QVERIFY(QCoro::waitFor(m_alice->uploadFrame(m_deviceId, jpegOf(Qt::blue))).ok());
    // Asked with the red picture's tag, which no longer matches once the blue one has replaced it.
    const ServiceResult<DevicePreview> changed = fetch(fresh.value().etag);
    QCOMPARE(changed.value().state, DevicePreview::State::Fresh);
    QCOMPARE(changed.value().jpeg, jpegOf(Qt::blue));

    const QString eveToken = signUp(QStringLiteral("eve%1").arg(QRandomGenerator::global()->bounded(100000)));
    ScratchHome eveHome;
    auto eve = client(eveHome, eveToken);
    // For a stranger the preview looks as if there were none, while deleting it is an error. The
    // owner's fetch afterwards proves that the refused delete removed nothing.
    QCOMPARE(QCoro::waitFor(eve->fetchPreview(m_deviceId)).value().state, DevicePreview::State::None);
    QVERIFY(!QCoro::waitFor(eve->deletePreview(m_deviceId)).ok());
    QCOMPARE(fetch({}).value().state, DevicePreview::State::Fresh);

    QVERIFY(QCoro::waitFor(m_alice->deletePreview(m_deviceId)).ok());
    // Even the tag of the last picture gives None after the delete, not Unchanged.
    QCOMPARE(fetch(changed.value().etag).value().state, DevicePreview::State::None);
}

void TestBackendLive::otherAccountsDevicesRefused()
{
    const QString bobToken = signUp(QStringLiteral("bob%1").arg(QRandomGenerator::global()->bounded(100000)));
    // Without a valid session the refusals below would prove nothing about who owns the device.
    QVERIFY(!bobToken.isEmpty());
    ScratchHome bobHome;
    auto bob = client(bobHome, bobToken);
    QVERIFY(!QCoro::waitFor(bob->sendHeartbeat(m_deviceId)).ok());
    QVERIFY(!QCoro::waitFor(bob->startSession(m_deviceId)).ok());
    const ServiceResult<QList<QJsonObject>> devices = QCoro::waitFor(bob->listDevices());
    QVERIFY(devices.ok());
    // Alice's device is bound at this point, so an empty list shows that accounts are kept apart.
    QVERIFY(devices.value().isEmpty());
}

// Each data directory is another machine; the server was started with room for three
// devices, and the fourth binding carries the server's reason.
void TestBackendLive::bindOverQuotaFails()
{
    const QString token = signUp(QStringLiteral("carol%1").arg(QRandomGenerator::global()->bounded(100000)));
    QVERIFY(!token.isEmpty());
    int bound = 0;
    ServiceResult<std::optional<QString>> result;
    // Rounds 0, 1 and 2 bind and bring `bound` to 3; round 3 is refused and leaves before the
    // increment. The limit of ten only ends the loop if no refusal comes.
    for (int i = 0; i < 10; ++i) {
        ScratchHome machine;
        // Written before the binding, so that each round has its own identifier. Without the file
        // it could come from the platform source, which is the same for each directory, and the
        // rounds would then bind one device over and over.
        machine.write("machine_id", QByteArray("MACHINE-") + QByteArray::number(i));
        auto auth = client(machine, token);
        // The roles alternate, so two viewers and one host fill the quota: both kinds count
        // towards it.
        result = QCoro::waitFor(auth->bindDevice(i % 2 ? "host" : "viewer"));
        if (!result.ok())
            break;
        ++bound;
    }
    QVERIFY2(!result.ok(), "the server never refused a device");
    QCOMPARE(bound, 3);
    QVERIFY(!result.message().isEmpty() && result.message() != QStringLiteral("绑定失败")
            && !result.message().startsWith("网络错误"));
}

void TestBackendLive::signedOutCallsFail()
{
    // m_deviceId still names a bound device, so the failures below come from the missing session
    // and not from the id.
    QCoro::waitFor(m_alice->logout());
    QVERIFY(!QCoro::waitFor(m_alice->sendHeartbeat(m_deviceId)).ok());
    QVERIFY(!QCoro::waitFor(m_alice->startSession(m_deviceId)).ok());
    QVERIFY(!QCoro::waitFor(m_alice->endSession(1, AuthService::SessionOutcome::Ended)).ok());
    // The device list is asked for even without a token, and the server refuses it with its reason.
    const ServiceResult<QList<QJsonObject>> devices = QCoro::waitFor(m_alice->listDevices());
    QVERIFY(!devices.ok());
    QVERIFY(!devices.message().isEmpty() && !devices.message().startsWith("网络错误"));
}

// A QCoreApplication is enough, as QImage paints and encodes without a window system.
QTEST_GUILESS_MAIN(TestBackendLive)
#include "test_backend_live.moc"
