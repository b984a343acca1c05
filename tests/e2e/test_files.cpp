// File transfer between a sharing host and a viewer, as real programs on displays of their own:
// a file chosen with "发送文件" on either side lands whole in the other side's download folder
// while the picture keeps moving, and a cancelled transfer leaves nothing there.
#include "Machines.h"
#include "TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kWaitMs = 120000;
constexpr qint64 kFileBytes = 50 * 1024 * 1024;
const QRect kViewerArea(0, 0, 1440, 900);
const QPoint kViewerCancelButton(1391, 847);

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Everything in `folder`, hidden files too.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileGoesEachWayWhileThePictureMoves();
    void cancelledTransferLeavesNothing();

private:
    // A file of random bytes in `machine`'s home folder. Its path is typed into a dialog, so the
    // names here are plain ASCII; names in other scripts travel in the link's own tests.
    QString makeFile(Machine &machine, const QString &name, qint64 size);
    // Where `machine`'s program puts the files it receives.
    static QString landingFolder(Machine &machine);
    // Chooses `path` in the file dialog that "发送文件" at `button` opens.
    bool sendWithButton(Machine &machine, QPoint button, const QString &path);
    QPoint viewerSendButton() const;
    QPoint hostSendButton() const;
    bool pictureMoves();
    // Both screens, for a person to look at, when TARVO_E2E_SHOTS names a folder.
    void keepScreens(const QString &name);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<HostMachine> m_host;
    std::unique_ptr<ViewerMachine> m_viewer;
};

void TestFiles::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->log()));
    m_host = std::make_unique<HostMachine>(m_server->baseUrl());
    QVERIFY2(m_host->start(), qPrintable(m_host->tarvo().errors()));
    m_viewer = std::make_unique<ViewerMachine>(m_server->baseUrl());
    QVERIFY(m_viewer->connectTo(m_host->port(), kViewerArea, HostMachine::password(), m_host->hostFingerprint()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_viewer->pictureArea().isEmpty(), kWaitMs);
}

void TestFiles::cleanup()
{
    if (QTest::currentTestFailed()) {
        for (Machine *machine : {static_cast<Machine *>(m_viewer.get()), static_cast<Machine *>(m_host.get())}) {
            if (!machine)
                continue;
            machine->saveScreenshot(QTest::currentTestFunction());
            qWarning("tarvo said: %s", qPrintable(machine->tarvo().errors()));
        }
    }
    m_viewer.reset();
    m_host.reset();
    m_server.reset();
}

QString TestFiles::makeFile(Machine &machine, const QString &name, qint64 size)
{
    const QString path = QDir(machine.dataDir()).absoluteFilePath(QStringLiteral("../") + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), qMin<qint64>(left, block.size()));
    }
    return QFileInfo(path).canonicalFilePath();
}

QString TestFiles::landingFolder(Machine &machine)
{
    return QDir::cleanPath(machine.dataDir() + QStringLiteral("/../Downloads/TARVO"));
}

// The title bar's icons sit at its right end: on the viewer [键盘][发送文件][关闭], on the host
// [relay][发送文件][设置], each 48 pixels wide.
QPoint TestFiles::viewerSendButton() const
{
    return QPoint(kViewerArea.right() - 16 - 48 - 24, kViewerArea.top() + 28);
}

QPoint TestFiles::hostSendButton() const
{
    return QPoint(kHostWindowArea.right() - 16 - 48 - 24, kHostWindowArea.top() + 28);
}

bool TestFiles::sendWithButton(Machine &machine, QPoint button, const QString &path)
{
    // The dialog's title is no Latin-1 text, which WM_NAME cannot hold: it is the window that
    // appears among those without a readable title.
    const QList<XConnection::WindowId> before = machine.x().findWindows(QString());
    machine.x().click(button);
    std::optional<XConnection::WindowId> dialog;
    const bool opened = QTest::qWaitFor(
        [&] {
            for (XConnection::WindowId window : machine.x().findWindows(QString())) {
                if (!before.contains(window))
                    dialog = window;
            }
            return dialog.has_value();
        },
        kWaitMs);
    if (!opened)
        return false;
    // The dialog opens with its file name field focused; with no window manager, the keyboard
    // goes where the pointer is.
    QTest::qWait(1000); // its first paint
    machine.x().movePointer(machine.x().geometry(*dialog).center());
    machine.x().focusUnderPointer();
    machine.x().type(path);
    machine.x().tap("Return");
    return true;
}

void TestFiles::keepScreens(const QString &name)
{
    if (!qEnvironmentVariableIsSet("TARVO_E2E_SHOTS"))
        return;
    m_viewer->saveScreenshot(name + QStringLiteral("-viewer"));
    m_host->saveScreenshot(name + QStringLiteral("-host"));
}

// The viewer's picture follows the host's pointer as it moves.
bool TestFiles::pictureMoves()
{
    const QRectF area = m_viewer->pictureArea();
    const QImage before = m_viewer->picture(area);
    for (int step = 0; step < 40; ++step) {
        m_host->x().movePointer(QPoint(300 + 20 * (step % 20), 300 + 10 * (step % 7)));
        if (QTest::qWaitFor([&] { return m_viewer->picture(area) != before; }, 500))
            return true;
    }
    return false;
}

void TestFiles::fileGoesEachWayWhileThePictureMoves()
{
    const QString toHost = makeFile(*m_viewer, QStringLiteral("from-viewer.bin"), kFileBytes);
    QVERIFY(!toHost.isEmpty());
    QVERIFY(sendWithButton(*m_viewer, viewerSendButton(), toHost));
    const QString hostFolder = landingFolder(*m_host);
    QTRY_VERIFY_WITH_TIMEOUT(!filesIn(hostFolder).isEmpty(), kWaitMs);
    keepScreens(QStringLiteral("files-to-host"));
    QVERIFY(pictureMoves());
    const QString landed = hostFolder + QStringLiteral("/from-viewer.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(landed), kWaitMs);
    QCOMPARE(sha256Of(landed), sha256Of(toHost));
    QCOMPARE(filesIn(hostFolder), QStringList{QStringLiteral("from-viewer.bin")});

    const QString toViewer = makeFile(*m_host, QStringLiteral("from-host.bin"), kFileBytes);
    QVERIFY(!toViewer.isEmpty());
    QVERIFY(sendWithButton(*m_host, hostSendButton(), toViewer));
    const QString viewerFolder = landingFolder(*m_viewer);
    QTRY_VERIFY_WITH_TIMEOUT(!filesIn(viewerFolder).isEmpty(), kWaitMs);
    keepScreens(QStringLiteral("files-to-viewer"));
    QVERIFY(pictureMoves());
    const QString arrived = viewerFolder + QStringLiteral("/from-host.bin");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(arrived), kWaitMs);
    QCOMPARE(sha256Of(arrived), sha256Of(toViewer));
    QCOMPARE(filesIn(viewerFolder), QStringList{QStringLiteral("from-host.bin")});
}

void TestFiles::cancelledTransferLeavesNothing()
{
    const QString big = makeFile(*m_viewer, QStringLiteral("cancel.bin"), 4 * kFileBytes);
    QVERIFY(!big.isEmpty());
    QVERIFY(sendWithButton(*m_viewer, viewerSendButton(), big));
    const QString hostFolder = landingFolder(*m_host);
    QTRY_VERIFY_WITH_TIMEOUT(!filesIn(hostFolder).isEmpty(), kWaitMs);
    keepScreens(QStringLiteral("files-cancel"));
    // The viewer's card sits at the picture's lower right, its only row's cancel button at the
    // row's right end.
    m_viewer->x().click(kViewerCancelButton);
    QTRY_VERIFY_WITH_TIMEOUT(filesIn(hostFolder).isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_viewer->showsText(QStringLiteral("已取消")), kWaitMs);
    QVERIFY(filesIn(hostFolder).isEmpty());
}

QTEST_MAIN(TestFiles)
#include "test_files.moc"
