// The remote desktop screen against a host on loopback streaming frames recorded from the real
// core: what the title, the lower layer and the overlay show in each session state, the
// keyboard focus, and keys and clicks arriving at the host through the page.
#include "DesktopTestSupport.h"
#include "AppBar.h"
#include "FilledButton.h"
#include "OutlinedField.h"
#include "TrustedHostsFile.h"
#include "IconButton.h"
#include "InputMessages.h"
#include "Navigator.h"
#include "RemoteDesktopPage.h"
#include "AppSettings.h"
#include "CursorMessage.h"
#include "ControlMessage.h"
#include "RemotePictureView.h"
#include "SavedPasswords.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

using State = ViewerSession::State;

namespace {

// What the page showed at one moment.
struct Look
{
    QString title;
    QString fps;
    bool waiting = false;
    bool picture = false;
    bool overlay = false;
    QString overlayText;
};

} // namespace

Q_DECLARE_METATYPE(Brightness)

class TestRemoteDesktopPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stateTable_data();
    void stateTable();
    void whiteOnBlackUnderTheTheme_data();
    void whiteOnBlackUnderTheTheme();
    void keepsKeyboardFocus();
    void inputThroughThePage();
    void keyboardMenu();
    void promptsBeforeTheStream();
    void changedIdentityOffersNoWayOn();
    void anotherDeviceThanTheOnePicked();
    void remembersOnlyAPermanentPassword_data();
    void remembersOnlyAPermanentPassword();
    void rememberedPasswordOpensTheNextSession();

private:
    // The page for `host` pushed over another page in `window`, which is shown.
    static RemoteDesktopPage *showPageOver(QWidget &window, TestHost &host);
    static Look lookOf(RemoteDesktopPage &page);

    RecordedStream m_stream;
};

RemoteDesktopPage *TestRemoteDesktopPage::showPageOver(QWidget &window, TestHost &host)
{
    auto *navigator = new Navigator(&window);
    navigator->resize(1000, 700);
    navigator->push(new QWidget);
    auto *page = new RemoteDesktopPage({QStringLiteral("127.0.0.1"), host.port(), QString(), host.code()}, nullptr,
                                       host.viewerDataDir());
    navigator->push(page);
    window.resize(1000, 700);
    window.show();
    return page;
}

void TestRemoteDesktopPage::initTestCase()
{
    m_stream = RecordedStream::record();
    QVERIFY2(m_stream.isComplete(), "no frames recorded from the native core");
}

Look TestRemoteDesktopPage::lookOf(RemoteDesktopPage &page)
{
    Look look;
    look.title = page.findChild<AppBar *>()->title();
    auto *fps = page.findChild<QLabel *>(QStringLiteral("fpsLabel"));
    look.fps = fps->isHidden() ? QString() : fps->text();
    look.waiting = !page.findChild<QWidget *>(QStringLiteral("waitingIndicator"))->isHidden();
    look.picture = page.findChild<RemotePictureView *>()->hasPicture();
    look.overlay = !page.findChild<QWidget *>(QStringLiteral("statusOverlay"))->isHidden();
    look.overlayText = page.findChild<QLabel *>(QStringLiteral("overlayStatus"))->text();
    return look;
}

void TestRemoteDesktopPage::stateTable_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("title"); // "*" at the end: starts with
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<QString>("fps");
    const QString connected = QStringLiteral("已连接 127.0.0.1:%1");
    QTest::newRow("connecting") << "connecting" << State::Connecting << "正在连接..." << true << false << true << "";
    QTest::newRow("failed") << "failed" << State::Failed << "连接失败: *" << true << false << true << "";
    QTest::newRow("connected, no frame") << "no frame" << State::Connected << connected << true << false << false << "";
    QTest::newRow("frames arriving") << "frames" << State::Connected << connected << false << true << false << "2 FPS";
    QTest::newRow("connection error, no picture")
        << "error" << State::ConnectionError << "连接错误: *" << true << false << false << "";
    QTest::newRow("connection error over a picture")
        << "frames, error" << State::ConnectionError << "连接错误: *" << false << true << false << "2 FPS";
    QTest::newRow("disconnected, no picture")
        << "closed" << State::Disconnected << "连接已断开" << true << false << true << "";
    QTest::newRow("disconnected over the last picture")
        << "frames, closed" << State::Disconnected << "连接已断开" << false << true << true << "2 FPS";
    QTest::newRow("reconnecting over the last picture") << "frames, closed" << State::Reconnecting
                                                        << "连接已断开，正在重新连接…（第 *" << false << true << true
                                                        << "2 FPS";
}

// The look is taken the moment the session enters the state (the page renders first).
void TestRemoteDesktopPage::stateTable()
{
    QFETCH(QString, scenario);
    QFETCH(State, state);
    QFETCH(QString, title);
    QFETCH(bool, waiting);
    QFETCH(bool, picture);
    QFETCH(bool, overlay);
    QFETCH(QString, fps);

    TestHost host;
    const quint16 port = scenario == QStringLiteral("failed") ? closedPort() : host.port();
    title = title.arg(port);
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), port, QString(), host.code()}, nullptr, host.viewerDataDir());
    page.resize(1280, 728);
    page.show();
    QMap<State, Look> looks;
    looks.insert(page.session()->state(), lookOf(page));
    connect(page.session(), &ViewerSession::stateChanged, &page, [&](State s) { looks.insert(s, lookOf(page)); });
    qint64 now = 0;
    page.session()->setClock([&now] { return now; });

    if (scenario != QStringLiteral("connecting") && scenario != QStringLiteral("failed")) {
        QVERIFY(host.waitForViewer());
        QTRY_COMPARE(page.session()->state(), State::Connected);
    }
    if (scenario.startsWith(QStringLiteral("frames"))) {
        QSignalSpy decoded(page.session(), &ViewerSession::frameDecoded);
        host.sendFrames({m_stream.keyA});
        QVERIFY(decoded.wait(10000));
        now = FrameRate::kWindowUs;
        host.sendFrames({m_stream.keyB});
        QVERIFY(decoded.wait(10000));
        QTRY_VERIFY(page.findChild<RemotePictureView *>()->hasPicture());
        looks.insert(State::Connected, lookOf(page));
    }
    if (scenario.endsWith(QStringLiteral("error")))
        host.sendRaw(PeerMessage::header(PeerMessage::FrameBound + 1));
    // The host goes for good: the page tries to reach it again, briefly, and gives up.
    if (scenario.endsWith(QStringLiteral("closed"))) {
        page.session()->setReconnectScale(0.01);
        host.stopListening();
        host.closeConnection();
    }
    if (scenario == QStringLiteral("failed"))
        QTRY_COMPARE(page.session()->state(), State::Failed);
    if (scenario.endsWith(QStringLiteral("error")) || scenario.endsWith(QStringLiteral("closed")))
        QTRY_COMPARE(page.session()->state(), State::Disconnected);

    QVERIFY2(looks.contains(state), "the session never was in this state");
    const Look look = looks.value(state);
    if (title.endsWith(QLatin1Char('*')))
        QVERIFY2(look.title.startsWith(title.chopped(1)) && look.title.size() >= title.size(), qPrintable(look.title));
    else
        QCOMPARE(look.title, title);
    QCOMPARE(look.waiting, waiting);
    QCOMPARE(look.picture, picture);
    QCOMPARE(look.overlay, overlay);
    if (overlay)
        QCOMPARE(look.overlayText, look.title);
    QCOMPARE(look.fps, fps);
}

void TestRemoteDesktopPage::whiteOnBlackUnderTheTheme_data()
{
    QTest::addColumn<Brightness>("brightness");
    QTest::newRow("light theme") << Brightness::Light;
    QTest::newRow("dark theme") << Brightness::Dark;
}

// The application's theme (a palette and a style sheet for the whole application) must not
// turn the dark title bar's texts and icons dark as well.
void TestRemoteDesktopPage::whiteOnBlackUnderTheTheme()
{
    QFETCH(Brightness, brightness);
    QWidget root;
    Theme theme(0xFF22D3EE);
    theme.setBrightness(brightness);
    theme.install(&root);
    auto *page = new RemoteDesktopPage({QStringLiteral("127.0.0.1"), closedPort()}, nullptr, QString(), &root);
    root.resize(1000, 700);
    page->resize(root.size());
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QTRY_COMPARE(page->session()->state(), State::Failed);
    const QImage look = page->grab().toImage();

    auto brightest = [&](const QWidget *w) {
        const QRect area(w->mapTo(page, QPoint(0, 0)), w->size());
        int best = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, qGray(look.pixel(x, y)));
        return best;
    };
    auto *bar = page->findChild<AppBar *>();
    QVERIFY(qGray(look.pixel(bar->width() / 2, 4)) < 24); // the bar itself is dark
    QVERIFY(qGray(look.pixel(4, look.height() - 4)) < 8); // and the body black
    QVERIFY(brightest(bar->findChild<QLabel *>(QStringLiteral("appBarTitle"))) > 200);
    QVERIFY(brightest(page->findChild<QWidget *>(QStringLiteral("closeButton"))) > 200);
    QVERIFY(brightest(page->findChild<QWidget *>(QStringLiteral("keyboardButton"))) > 200);
    QVERIFY(brightest(page->findChild<QLabel *>(QStringLiteral("overlayStatus"))) > 200);
}

void TestRemoteDesktopPage::keepsKeyboardFocus()
{
    TestHost host;
    QWidget window;
    RemoteDesktopPage *page = showPageOver(window, host);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(page->hasFocus());

    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(page->session()->state(), State::Connected);
    QSignalSpy pictures(page->session(), &ViewerSession::pictureChanged);
    for (const QByteArray &frame : m_stream.all())
        host.sendFrames({frame});
    QTRY_VERIFY(pictures.count() > 0);
    QTRY_VERIFY(page->findChild<RemotePictureView *>()->hasPicture());
    QVERIFY(page->hasFocus());

    // Clicking the picture and pressing Tab leave the keyboard where it is.
    auto *view = page->findChild<RemotePictureView *>();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    QTest::keyClick(page, Qt::Key_Tab);
    QVERIFY(page->hasFocus());
    QTRY_VERIFY(host.messages().contains(InputMessages::key(false, QStringLiteral("tab"))));
}

void TestRemoteDesktopPage::inputThroughThePage()
{
    using namespace InputMessages;
    TestHost host;
    QVERIFY(AppSettings().setQualityLevel(3));
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port(), QString(), host.code()}, nullptr,
                           host.viewerDataDir());
    page.resize(1280, 728);
    page.show();
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(page.session()->state(), State::Connected);
    auto *view = page.findChild<RemotePictureView *>();

    // The stream opens with the quality the settings ask for and the word that the viewer draws
    // the pointer itself. Before the first picture: clicks send nothing, keys go out.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
    QTest::keyClick(&page, Qt::Key_A);
    QTRY_COMPARE(host.messages(), (QList<QByteArray>{ControlMessage::quality(3), CursorMessage::takesShapes(),
                                                     key(true, QStringLiteral("a")), key(false, QStringLiteral("a"))}));
    QVERIFY(AppSettings().setQualityLevel(ControlMessage::kDefaultQuality));
    host.clearReceived();

    QSignalSpy pictures(page.session(), &ViewerSession::pictureChanged);
    host.sendFrames({m_stream.keyA});
    QVERIFY(pictures.wait(10000));
    QTRY_VERIFY(view->hasPicture());

    // A drag from the picture's middle: down, the moves, up, in remote pixels.
    const PictureFit fit = view->fit();
    const QPoint from = view->rect().center();
    const QPoint to = from + QPoint(100, 50);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, from + QPoint(50, 25));
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    const QList<QByteArray> drag{mouseMove(fit.toPicture(from)), mouseButton(true, Qt::LeftButton),
                                 mouseMove(fit.toPicture(from + QPoint(50, 25))), mouseMove(fit.toPicture(to)),
                                 mouseButton(false, Qt::LeftButton)};
    QTRY_COMPARE(host.messages(), drag);
    // The middle of the body is the middle of the remote screen.
    const QPoint middle = fit.toPicture(from);
    QVERIFY(qAbs(middle.x() - m_stream.screenSize.width() / 2) <= 2);
    QVERIFY(qAbs(middle.y() - m_stream.screenSize.height() / 2) <= 2);

    // A right click: three messages at the press.
    host.clearReceived();
    QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, from);
    QTRY_COMPARE(host.messages(),
                 (QList<QByteArray>{mouseMove(middle), mouseButton(true, Qt::RightButton),
                                    mouseButton(false, Qt::RightButton)}));

    // Once the host has ended the stream nothing is sent, and nothing is held down.
    host.endSession();
    QTRY_COMPARE(page.session()->state(), State::Disconnected);
    QVERIFY(!page.session()->isConnected());
}

// The combinations go to the host whole; the lock holds the keyboard for the page until it is
// given up or the page is hidden.
void TestRemoteDesktopPage::keyboardMenu()
{
    using namespace InputMessages;
    TestHost host;
    QWidget window;
    RemoteDesktopPage *page = showPageOver(window, host);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(host.waitForViewer());
    QTRY_COMPARE(page->session()->state(), State::Connected);
    QTRY_VERIFY(!host.messages().isEmpty()); // the quality request
    host.clearReceived();

    auto *button = page->findChild<IconButton *>(QStringLiteral("keyboardButton"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    auto *menu = page->findChild<QMenu *>(QStringLiteral("keyboardMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList entries;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            entries << action->text();
    QCOMPARE(entries, (QStringList{QStringLiteral("Ctrl+Alt+Del"), QStringLiteral("Alt+Tab"), QStringLiteral("锁定键盘")}));
    menu->actions().first()->trigger();
    menu->hide();
    const auto chord = [](std::initializer_list<const char *> names) {
        QList<QByteArray> messages;
        for (const char *name : names)
            messages << key(true, QString::fromLatin1(name));
        for (auto name = std::rbegin(names); name != std::rend(names); ++name)
            messages << key(false, QString::fromLatin1(*name));
        return messages;
    };
    QTRY_COMPARE(host.messages(), chord({"ctrl", "alt", "delete"}));
    host.clearReceived();
    menu->actions().at(1)->trigger();
    QTRY_COMPARE(host.messages(), chord({"alt", "tab"}));

    QAction *lock = menu->findChild<QAction *>(QStringLiteral("lockKeyboard"));
    QVERIFY(lock && lock->isCheckable() && !lock->isChecked());
    lock->trigger();
    QVERIFY(lock->isChecked());
    QCOMPARE(QWidget::keyboardGrabber(), page);
    lock->trigger();
    QVERIFY(!lock->isChecked());
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);

    // Locked, then the page goes out of sight: the keyboard is free again.
    lock->trigger();
    QCOMPARE(QWidget::keyboardGrabber(), page);
    window.findChild<Navigator *>()->push(new QWidget);
    QTRY_VERIFY(!page->isVisible());
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);
    QVERIFY(!lock->isChecked());
}

// A first contact shows the host's fingerprint and asks; Enter trusts it. Then the page asks for
// the code it was not given; a wrong one asks again, the right one connects. No key typed into
// these questions reaches the host.
void TestRemoteDesktopPage::promptsBeforeTheStream()
{
    TestHost host;
    QTemporaryDir dir;
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port()}, nullptr, dir.path());
    page.resize(1280, 728);
    page.show();
    auto *fingerprint = page.findChild<QLabel *>(QStringLiteral("hostFingerprint"));
    auto *button = page.findChild<FilledButton *>(QStringLiteral("promptButton"));
    auto *field = page.findChild<OutlinedField *>(QStringLiteral("promptPasswordField"));
    QTRY_COMPARE(page.session()->state(), State::AwaitingTrust);
    QCOMPARE(lookOf(page).title, QStringLiteral("首次连接此主机"));
    QCOMPARE(fingerprint->text(), QStringLiteral("主机指纹 ") + HostIdentity::displayForm(host.keys().fingerprint()));
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("信任并连接"));
    QVERIFY(!field->isVisible());
    QCOMPARE(page.findChild<QAbstractButton *>(QStringLiteral("returnButton"))->text(), QStringLiteral("取消"));

    QTest::keyClick(&page, Qt::Key_Return);
    QTRY_COMPARE(page.session()->state(), State::AwaitingPassword);
    QVERIFY(!fingerprint->isVisible());
    QVERIFY(field->isVisible());
    QCOMPARE(button->text(), QStringLiteral("连接"));

    QTest::keyClicks(field, QStringLiteral("ZZZZZZ"));
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_COMPARE(page.session()->error(), ViewerSession::Error::WrongPassword);
    QCOMPARE(lookOf(page).title, QStringLiteral("连接失败: 密码错误"));
    QVERIFY(field->isVisible());

    field->setText(host.code());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(page.session()->state(), State::Connected);
    QVERIFY(host.waitForViewer());
    QTest::qWait(100);
    // The stream's opening messages, and not the Enter that answered the prompt.
    QTRY_COMPARE(host.messages(), (QList<QByteArray>{ControlMessage::quality(ControlMessage::kDefaultQuality),
                                                     CursorMessage::takesShapes()}));
}

void TestRemoteDesktopPage::changedIdentityOffersNoWayOn()
{
    TestHost host;
    QTemporaryDir dir;
    writeTrustedHost(dir.filePath(TrustedHosts::fileName), QStringLiteral("127.0.0.1:%1").arg(host.port()),
                     QByteArray(32, '\x42'));
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port(), QString(), host.code()}, nullptr, dir.path());
    page.resize(1280, 728);
    page.show();
    QTRY_COMPARE(page.session()->error(), ViewerSession::Error::HostChanged);
    QVERIFY(!page.findChild<FilledButton *>(QStringLiteral("promptButton"))->isVisible());
    QVERIFY(!page.findChild<OutlinedField *>(QStringLiteral("promptPasswordField"))->isVisible());
    QCOMPARE(page.findChild<QAbstractButton *>(QStringLiteral("returnButton"))->text(), QStringLiteral("返回"));
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::qWait(200);
    QCOMPARE(page.session()->state(), State::Failed);
    QCOMPARE(host.connections(), 0);
}

// A host reached from the account's device list must be that device: another identity at the
// address is refused with no way on, and told apart from an impostor of a pinned host.
void TestRemoteDesktopPage::anotherDeviceThanTheOnePicked()
{
    TestHost host;
    QTemporaryDir dir;
    RemoteTarget target{QStringLiteral("127.0.0.1"), host.port(), QString(), host.code()};
    target.knownFingerprint = QByteArray(32, '\x42');
    RemoteDesktopPage page(target, nullptr, dir.path());
    page.show();
    QTRY_COMPARE(page.session()->error(), ViewerSession::Error::HostChanged);
    QCOMPARE(lookOf(page).title, QStringLiteral("连接失败: 该地址上的主机不是所选设备，已拒绝连接"));
    QVERIFY(!page.findChild<FilledButton *>(QStringLiteral("promptButton"))->isVisible());
    QVERIFY(host.messages().isEmpty());
}

namespace {
const QString kPermanentPassword = QStringLiteral("unattended-pass-5");
}

// "记住密码" keeps a permanent password once it opened a session; a one-time code is spent by
// then, so it is never kept.
void TestRemoteDesktopPage::remembersOnlyAPermanentPassword_data()
{
    QTest::addColumn<bool>("permanent");
    QTest::newRow("permanent password") << true;
    QTest::newRow("access code") << false;
}

void TestRemoteDesktopPage::remembersOnlyAPermanentPassword()
{
    QFETCH(bool, permanent);
    TestHost host;
    QVERIFY(host.keys().access()->setRunPassword(kPermanentPassword));
    const QString dataDir = host.viewerDataDir();
    RemoteTarget target{QStringLiteral("127.0.0.1"), host.port(), QString(),
                        permanent ? kPermanentPassword : host.code()};
    target.rememberPassword = true;
    RemoteDesktopPage page(target, nullptr, dataDir);
    page.show();
    QTRY_COMPARE(page.session()->state(), State::Connected);
    SavedPasswords saved(SavedPasswords::pathIn(dataDir));
    if (permanent) {
        QTRY_COMPARE(QCoro::waitFor(saved.passwordFor(host.keys().fingerprint())), std::optional(kPermanentPassword));
    } else {
        QTest::qWait(200);
        QVERIFY(!saved.contains(host.keys().fingerprint()));
    }
}

// Without a password, the one remembered for the pinned host opens the session and nothing is
// asked; once the host's password changed, it is dropped and the page asks for the new one.
void TestRemoteDesktopPage::rememberedPasswordOpensTheNextSession()
{
    TestHost host;
    QVERIFY(host.keys().access()->setRunPassword(kPermanentPassword));
    const QString dataDir = host.viewerDataDir();
    SavedPasswords saved(SavedPasswords::pathIn(dataDir));
    QVERIFY(QCoro::waitFor(saved.remember(host.keys().fingerprint(), kPermanentPassword)));
    {
        RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port()}, nullptr, dataDir);
        QSignalSpy states(page.session(), &ViewerSession::stateChanged);
        page.show();
        QTRY_COMPARE(page.session()->state(), State::Connected);
        for (const QList<QVariant> &change : states)
            QVERIFY(change.at(0).value<State>() != State::AwaitingPassword);
    }
    QVERIFY(host.keys().access()->setRunPassword(QStringLiteral("changed-pass-66")));
    RemoteDesktopPage page({QStringLiteral("127.0.0.1"), host.port()}, nullptr, dataDir);
    page.show();
    QTRY_COMPARE(page.session()->error(), ViewerSession::Error::WrongPassword);
    QVERIFY(page.findChild<OutlinedField *>(QStringLiteral("promptPasswordField"))->isVisible());
    QVERIFY(!saved.contains(host.keys().fingerprint()));
}

QTEST_MAIN(TestRemoteDesktopPage)
#include "test_remote_desktop_page.moc"
