// A sharing host and viewers as real programs on displays of their own. The test acts only
// through mouse and keys on a viewer's display and judges only by what the screens show and
// what the host's own X clients received.
#include "Machines.h"
#include "Pictures.h"
#include "TestServer.h"

#include <QtTest>

#include <functional>

namespace {

constexpr int kWaitMs = 60000;
const QRect kLargeViewer(0, 0, 1440, 900);
// Unlike the large window, this one does not start at the display's corner, so a conversion that
// forgot the window's own position would show up here.
const QRect kSmallViewer(100, 80, 1000, 700);

} // namespace

// Each case and data row gets its own server and host from init(); the case then adds viewers with
// connectViewer(), acts on their displays and polls the host's recorder, xterm or screen for the
// effect. Polling is needed because input and picture both cross between programs, so nothing has
// arrived yet when a call such as click() returns.
class TestRemoteSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void viewerShowsHostScreen_data();
    void viewerShowsHostScreen();
    void clickReachesHostPixel_data();
    void clickReachesHostPixel();
    void typedTextReachesXterm();
    void wheelButtonsAndKeysReachHostWindow();
    void dragMovesHostWindow();
    void hostQuitting();
    void viewerQuitting();
    void twoViewers();

private:
    // A viewer connected to the host, its window at `area`, once the host's picture shows.
    ViewerMachine &connectViewer(QRect area);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<HostMachine> m_host;
    // Held by pointer, so the references connectViewer() hands out stay valid when a later viewer
    // makes the vector grow; twoViewers() relies on this.
    std::vector<std::unique_ptr<ViewerMachine>> m_viewers;
};

void TestRemoteSession::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    // The server has to be up first: its base URL goes into the host here and into each viewer
    // later.
    m_host = std::make_unique<HostMachine>(m_server->baseUrl());
    QVERIFY2(m_host->start(), qPrintable(m_host->tarvo().errors()));
}

void TestRemoteSession::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (auto &viewer : m_viewers) {
            viewer->saveScreenshot(QTest::currentTestFunction());
            qWarning("viewer said: %s", qPrintable(viewer->tarvo().errors()));
        }
        // init() may have stopped at the server, before there was a host.
        if (m_host) {
            m_host->saveScreenshot(QTest::currentTestFunction());
            qWarning("host said: %s", qPrintable(m_host->tarvo().errors()));
        }
    }
    // Taken down in the reverse of the order they were built: viewers, host, then the server both
    // were given.
    m_viewers.clear();
    m_host.reset();
    m_server.reset();
}

ViewerMachine &TestRemoteSession::connectViewer(QRect area)
{
    m_viewers.push_back(std::make_unique<ViewerMachine>(m_server->baseUrl()));
    ViewerMachine &viewer = *m_viewers.back();
    // QVERIFY and QTRY_VERIFY leave with a plain return, which a function returning a reference
    // cannot do, so they sit in a lambda. A failure therefore ends only the lambda and the viewer
    // is returned all the same: callers must check currentTestFailed() before going on.
    [&] {
        QVERIFY(viewer.connectTo(m_host->port(), area, HostMachine::password(), m_host->hostFingerprint()));
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.pictureArea().isEmpty(), kWaitMs);
    }();
    return viewer;
}

void TestRemoteSession::viewerShowsHostScreen_data()
{
    QTest::addColumn<QRect>("window");
    QTest::newRow("large window") << kLargeViewer;
    QTest::newRow("small window") << kSmallViewer;
}

void TestRemoteSession::viewerShowsHostScreen()
{
    QFETCH(QRect, window);
    ViewerMachine &viewer = connectViewer(window);
    if (QTest::currentTestFailed())
        return;
    // Lives outside the polled lambda, so it keeps the best value over the tries and the failure
    // message can report it.
    double best = 0;
    // The picture settles once the frames in flight are shown.
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            const QRectF area = viewer.pictureArea();
            const QImage shown = viewer.picture(area);
            // The host's screen is grabbed anew on each try and scaled to the size the viewer
            // shows, so that the two images can be compared pixel by pixel.
            const QImage host = m_host->x().grab().scaled(shown.size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation);
            best = std::max(best, Pictures::psnr(shown, host));
            // With the usual peak of 255, 30 dB is a mean squared error of about 65, or some 8
            // levels per channel: room for scaling and lossy coding, but not for a different
            // picture.
            return best >= 30;
        }(),
        qPrintable(QStringLiteral("best PSNR %1 dB").arg(best)), kWaitMs);
}

void TestRemoteSession::clickReachesHostPixel_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("target"); // in the recorder window
    QTest::newRow("large window, near corner") << kLargeViewer << QPoint(7, 9);
    QTest::newRow("large window, middle") << kLargeViewer << QPoint(161, 93);
    QTest::newRow("small window, near corner") << kSmallViewer << QPoint(7, 9);
    QTest::newRow("small window, far corner") << kSmallViewer << QPoint(311, 171);
}

void TestRemoteSession::clickReachesHostPixel()
{
    QFETCH(QRect, window);
    QFETCH(QPoint, target);
    ViewerMachine &viewer = connectViewer(window);
    if (QTest::currentTestFailed())
        return;
    const QRectF area = viewer.pictureArea();
    // The target is counted from the recorder's corner; adding that corner gives the host pixel,
    // and toScreen() turns this into a point on the viewer's display.
    viewer.x().click(viewer.toScreen(kRecorderArea.topLeft() + target, area));

    QRegularExpressionMatch press;
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^press 1 (\\d+) (\\d+)"), &press), kWaitMs);
    const QPoint landed(press.captured(1).toInt(), press.captured(2).toInt());
    // In effect up to 2 pixels off on each axis, as a scaled picture cannot hit every host pixel.
    // For target 161,93 a press at 163,95 passes by the second condition (its Manhattan length is
    // 4), while 164,93 fails both.
    QVERIFY2((landed - target).manhattanLength() <= 2
                 || (std::abs(landed.x() - target.x()) <= 2 && std::abs(landed.y() - target.y()) <= 2),
             qPrintable(QStringLiteral("clicked at %1,%2, host window got %3,%4")
                            .arg(target.x())
                            .arg(target.y())
                            .arg(landed.x())
                            .arg(landed.y())));
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^release 1 ")), kWaitMs);
}

void TestRemoteSession::typedTextReachesXterm()
{
    ViewerMachine &viewer = connectViewer(kLargeViewer);
    if (QTest::currentTestFailed())
        return;
    // Keys go where the host's pointer is: a click into the xterm first, as a person would.
    const QRect xterm = m_host->x().geometry(*m_host->xtermWindow());
    viewer.x().click(viewer.toScreen(QPointF(xterm.center()), viewer.pictureArea()));

    // The final y is typed only to be deleted: "caf", "é" and "xy" less one character leave
    // "caféx".
    viewer.x().type(QStringLiteral("Hello World 42 caf"));
    viewer.x().type(QStringLiteral("é"));
    viewer.x().type(QStringLiteral("xy"));
    viewer.x().tap("BackSpace");
    viewer.x().tap("Return");
    viewer.x().type(QStringLiteral("Shift+7 is &\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->typedText(), QStringLiteral("Hello World 42 caféx\nShift+7 is &\n"), kWaitMs);
}

// What a local mouse and keyboard do beyond clicks and text, each arriving at the host's window
// as the X events that window would get from a mouse and keyboard of its own.
void TestRemoteSession::wheelButtonsAndKeysReachHostWindow()
{
    ViewerMachine &viewer = connectViewer(kLargeViewer);
    if (QTest::currentTestFailed())
        return;
    const QPoint inRecorder = kRecorderArea.topLeft() + QPoint(50, 60);
    // One point for the whole table, which is why the button patterns below expect 50 60, here
    // without any tolerance.
    const QPoint at = viewer.toScreen(QPointF(inRecorder), viewer.pictureArea());
    // Keys go where the host's pointer is: a click into the window first, as a person would.
    viewer.x().click(at);
    // Waiting for the release keeps this first click's lines out of what the first step counts as
    // new.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^release 1 ")), kWaitMs);

    // X reports the wheel as buttons 4 to 7 (up, down, left, right), so a turn of the wheel is a
    // click with that button and must give both a press and a release.
    const struct
    {
        const char *what;
        std::function<void()> act;
        QStringList lines; // in order, after what was there before
    } steps[] = {
        {"wheel up", [&] { viewer.x().click(at, 4); }, {"^press 4 50 60$", "^release 4 50 60$"}},
        {"wheel down", [&] { viewer.x().click(at, 5); }, {"^press 5 50 60$", "^release 5 50 60$"}},
        {"wheel left", [&] { viewer.x().click(at, 6); }, {"^press 6 50 60$", "^release 6 50 60$"}},
        {"wheel right", [&] { viewer.x().click(at, 7); }, {"^press 7 50 60$", "^release 7 50 60$"}},
        {"middle button", [&] { viewer.x().click(at, 2); }, {"^press 2 50 60$", "^release 2 50 60$"}},
        {"F5", [&] { viewer.x().tap("F5"); }, {"^key F5$"}},
        {"keypad plus", [&] { viewer.x().tap("KP_Add"); }, {"^key KP_Add$"}},
        {"keypad enter", [&] { viewer.x().tap("KP_Enter"); }, {"^key KP_Enter$"}},
    };
    for (const auto &step : steps) {
        // Counted before acting, so that lines left by earlier steps cannot satisfy this one.
        const qsizetype before = m_host->recorder().lines().size();
        // Done once, outside the polled check: arrived() is evaluated again and again and must
        // only read.
        step.act();
        const auto arrived = [&] {
            const QStringList lines = m_host->recorder().lines().mid(before);
            qsizetype next = 0;
            // Matches the wanted lines in order and passes over others in between. For "wheel up",
            // press 4, some other line, release 4 takes next through 1, 1, 2 and succeeds; release
            // 4 before press 4 stops at 1.
            for (const QString &line : lines)
                if (next < step.lines.size() && QRegularExpression(step.lines[next]).match(line).hasMatch())
                    ++next;
            return next == step.lines.size();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(arrived(), qPrintable(QStringLiteral("%1: the window got %2")
                                                            .arg(QString::fromLatin1(step.what),
                                                                 m_host->recorder().lines().mid(before).join(" | "))),
                                  kWaitMs);
    }
}

void TestRemoteSession::dragMovesHostWindow()
{
    ViewerMachine &viewer = connectViewer(kLargeViewer);
    if (QTest::currentTestFailed())
        return;
    const QRectF area = viewer.pictureArea();
    const QPoint grip = kRecorderArea.topLeft() + QPoint(40, 40);
    const QPoint shift(300, -120);
    viewer.x().drag(viewer.toScreen(grip, area), viewer.toScreen(grip + shift, area), 12);

    const XConnection::WindowId recorder = *m_host->x().findWindow(QStringLiteral("e2e-recorder"));
    // The grip does not enter here: wherever the window is held, its corner moves by the shift.
    const QPoint expected = kRecorderArea.topLeft() + shift;
    // Both ends of the drag are rounded to pixels of the viewer, hence the slack: a corner off by
    // 2,2 passes, one off by 3,2 does not.
    QTRY_VERIFY2_WITH_TIMEOUT((m_host->x().geometry(recorder).topLeft() - expected).manhattanLength() <= 4,
                              qPrintable(QStringLiteral("window at %1,%2, expected %3,%4")
                                             .arg(m_host->x().geometry(recorder).x())
                                             .arg(m_host->x().geometry(recorder).y())
                                             .arg(expected.x())
                                             .arg(expected.y())),
                              kWaitMs);
    // The button must also come up on the host, or it would stay held there after the drag.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->recorder().hasLine(QRegularExpression("^release 1 ")), kWaitMs);
}

void TestRemoteSession::hostQuitting()
{
    ViewerMachine &viewer = connectViewer(kLargeViewer);
    if (QTest::currentTestFailed())
        return;
    // Only the sharing program stops; the viewer's own program has to notice and say so on its
    // screen.
    m_host->tarvo().stop();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.tarvoText().contains(QStringLiteral("连接已断开")), kWaitMs);

    // Still a working window: it follows a new size and keeps showing the state.
    QVERIFY(viewer.tarvo().isRunning());
    QVERIFY(viewer.placeTarvoWindow(kSmallViewer));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.tarvoText().contains(QStringLiteral("连接已断开")), kWaitMs);
    QVERIFY(viewer.tarvo().isRunning());
}

void TestRemoteSession::viewerQuitting()
{
    ViewerMachine &viewer = connectViewer(kLargeViewer);
    if (QTest::currentTestFailed())
        return;
    // The host must have shown the viewer's arrival first. Otherwise the sharing status awaited
    // below could be the one from before the viewer came, and the test would pass without seeing
    // any change.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->tarvoText().contains(QStringLiteral("有控制端接入")), kWaitMs);
    viewer.tarvo().stop();
    // The status line, not the headline "正在共享屏幕" that shows all the while.
    const QRegularExpression sharingStatus(QStringLiteral("正在共享\\d+\\.\\d+\\.\\d+\\.\\d+:%1").arg(m_host->port()));
    // The pattern wants an address right after 正在共享, where the headline has 屏幕, so the headline
    // cannot match.
    QTRY_VERIFY_WITH_TIMEOUT(m_host->tarvoText().contains(sharingStatus), kWaitMs);
    QVERIFY(!m_host->tarvoText().contains(QStringLiteral("有控制端接入")));
}

void TestRemoteSession::twoViewers()
{
    ViewerMachine &first = connectViewer(kLargeViewer);
    ViewerMachine &second = connectViewer(kSmallViewer);
    // One check covers both connections, since a failure in the first stays recorded while the
    // second is made.
    if (QTest::currentTestFailed())
        return;
    const QRect xterm = m_host->x().geometry(*m_host->xtermWindow());
    first.x().click(first.toScreen(QPointF(xterm.center()), first.pictureArea()));
    first.x().type(QStringLiteral("first\n"));
    // Waiting for the first line before the second viewer types fixes the order of the two in the
    // xterm.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->typedText(), QStringLiteral("first\n"), kWaitMs);
    // No click here: the first viewer's click left the host's pointer in the xterm, and the keys
    // go there.
    second.x().type(QStringLiteral("second\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->typedText(), QStringLiteral("first\nsecond\n"), kWaitMs);
    // Both still follow the host's screen: the typed lines show in each picture.
    for (ViewerMachine *viewer : {&first, &second}) {
        // Unlike viewerShowsHostScreen(), this keeps no best value: a single try has to reach 30
        // dB, with the viewer's picture and the host's screen both taken anew.
        QTRY_VERIFY_WITH_TIMEOUT(
            Pictures::psnr(viewer->picture(viewer->pictureArea()),
                           m_host->x().grab().scaled(viewer->pictureArea().size().toSize(), Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation))
                >= 30,
            kWaitMs);
    }
}

QTEST_MAIN(TestRemoteSession)
#include "test_remote_session.moc"
