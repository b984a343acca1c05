// The transfer card: the line under each file (progress, speed and time left, or how it ended)
// and the rows that come and go with real transfers between two links in this process,
// including the cancel button reaching the other side.
#include "FileMessage.h"
#include "FileTransfer.h"
#include "IconButton.h"
#include "TransferBoard.h"
#include "TransferPanel.h"

#include <QTemporaryDir>
#include <QtTest>

using State = FileTransfer::State;
using Direction = FileTransfer::Direction;

// Lets the enum travel in a QVariant, which the State column and its QFETCH need. It must stand at
// global scope, before the first such use.
Q_DECLARE_METATYPE(FileTransfer::State)

class TestTransferPanel : public QObject
{
    Q_OBJECT

private slots:
    void statusText_data();
    void statusText();
    void rowsFollowTransfersAndCancel();
};

// Each row describes one transfer and the exact line expected for it; columns that do not matter
// for a state still need a value.
void TestTransferPanel::statusText_data()
{
    // Direction and refusal travel as int and are cast back in statusText(), since State is the
    // one enum declared as a metatype here.
    QTest::addColumn<int>("direction");
    QTest::addColumn<State>("state");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");

    // Must be qint64: a row value has to have exactly the type of its column, and 20 * mib takes
    // its type from here.
    const qint64 mib = 1024 * 1024;
    const int out = int(Direction::Outgoing);
    const int in = int(Direction::Incoming);
    // A filler for the rows that are not refusals.
    const int none = int(FileMessage::Refusal::Failed);
    QTest::newRow("in line") << out << State::Waiting << qint64(0) << qint64(0) << none << QStringLiteral("排队中");
    QTest::newRow("offered") << out << State::Offered << qint64(0) << qint64(0) << none
                             << QStringLiteral("等待对方接收");
    QTest::newRow("just begun: no speed yet") << in << State::Running << qint64(0) << qint64(100) << none
                                              << QStringLiteral("0 B / 50.0 MB");
    // 20 MB in 10 s is 2.0 MB/s, and the remaining 30 MB at that speed take 15 s.
    QTest::newRow("ten seconds at 2 MB/s") << in << State::Running << 20 * mib << qint64(10000) << none
                                           << QStringLiteral("20.0 MB / 50.0 MB · 2.0 MB/s · 剩余 15 秒");
    // 1 MB in 10 s is 102.4 KB/s. The remaining 49 MB take 490 s, shown as 8 minutes 10 seconds.
    QTest::newRow("slow: minutes left") << out << State::Running << mib << qint64(10000) << none
                                        << QStringLiteral("1.0 MB / 50.0 MB · 102.4 KB/s · 剩余 8 分 10 秒");
    QTest::newRow("saved under a numbered name") << in << State::Saved << 50 * mib << qint64(1) << none
                                                 << QStringLiteral("已保存为 报告 (1).pdf");
    // The same state as the row above, but for the sending side the text names no file, although a
    // saved path is set there too.
    QTest::newRow("sent") << out << State::Saved << 50 * mib << qint64(1) << none << QStringLiteral("已发送");
    QTest::newRow("cancelled") << in << State::Cancelled << mib << qint64(1) << none << QStringLiteral("已取消");
    QTest::newRow("failed") << in << State::Failed << mib << qint64(1) << none << QStringLiteral("传输失败");
    QTest::newRow("refused: no space") << out << State::Refused << qint64(0) << qint64(0)
                                       << int(FileMessage::Refusal::Space) << QStringLiteral("对方磁盘空间不足");
    QTest::newRow("refused: switch off") << out << State::Refused << qint64(0) << qint64(0)
                                         << int(FileMessage::Refusal::Off) << QStringLiteral("对方未开启文件传输");
}

void TestTransferPanel::statusText()
{
    QFETCH(int, direction);
    QFETCH(State, state);
    QFETCH(qint64, done);
    QFETCH(qint64, elapsedMs);
    QFETCH(int, refusal);
    QFETCH(QString, text);
    FileTransfer::Transfer transfer;
    transfer.direction = Direction(direction);
    transfer.state = state;
    // The total for every row, shown as "50.0 MB" while a transfer is running.
    transfer.size = 50 * 1024 * 1024;
    transfer.done = done;
    transfer.elapsedMs = elapsedMs;
    transfer.refusal = FileMessage::Refusal(refusal);
    // Only the last part of the path may appear in the line, not the folders.
    transfer.savedPath = QStringLiteral("/home/u/Downloads/TARVO/报告 (1).pdf");
    QCOMPARE(TransferPanel::statusText(transfer), text);
}

void TestTransferPanel::rowsFollowTransfersAndCancel()
{
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8()); // a settings file of its own: the switch at its default
    FileTransfer sender;
    FileTransfer receiver;
    for (FileTransfer *files : {&sender, &receiver})
        files->setSwitch([] { return true; });
    receiver.setFolder(dir.filePath(QStringLiteral("TARVO")));
    // Messages to the receiver wait here until the test delivers them, while answers go straight
    // back to the sender. That lets the test stop in the middle of a transfer.
    QList<QByteArray> toReceiver;
    connect(&sender, &FileTransfer::messageReady, this, [&](const QByteArray &m) { toReceiver << m; });
    connect(&receiver, &FileTransfer::messageReady, &sender, [&](const QByteArray &m) { sender.take(m); });
    // Each undelivered message counts as a full payload, whatever its real size, so the sender
    // sees a backlog that shrinks as the test takes messages out.
    sender.setBacklog([&] { return qint64(toReceiver.size()) * FileMessage::kMaxPayload; });

    TransferBoard board;
    board.attach(&receiver); // the board's switch: the saved one, on unless turned off
    QWidget window;
    auto *panel = new TransferPanel(&board, &window);
    window.show();
    // The window is already shown, so it is the panel itself that hides while there are no
    // transfers.
    QVERIFY(!panel->isVisible());

    const QString path = dir.filePath(QStringLiteral("big.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1024 * 1024, 'x'));
    file.close();
    const qint64 id = sender.send(path);
    // Accepting makes the receiver answer at once, and the sender queues its first chunk in
    // response. The next takeFirst() relies on this, as it must not be called on an empty list.
    receiver.take(toReceiver.takeFirst()); // the offer, accepted
    receiver.take(toReceiver.takeFirst()); // the first chunk
    QVERIFY(panel->isVisible());
    const QList<IconButton *> cancels = panel->findChildren<IconButton *>();
    QCOMPARE(cancels.size(), 1);
    QVERIFY(cancels.first()->isVisible());

    // The spy watches the sender while the click lands on the receiver's panel, so a change seen
    // here has crossed the link.
    QSignalSpy ended(&sender, &FileTransfer::transferChanged);
    QTest::mouseClick(cancels.first(), Qt::LeftButton);
    QVERIFY(!ended.isEmpty());
    // Earlier signals may report other stages; the last one holds the final state.
    const auto last = ended.last().first().value<FileTransfer::Transfer>();
    QCOMPARE(last.id, id);
    QCOMPARE(last.state, State::Cancelled);
    QVERIFY(!cancels.first()->isVisible()); // ended: nothing left to cancel
    // Hidden files are listed too, so a partial file left under a dot name would also fail the
    // test.
    QVERIFY(QDir(receiver.folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_MAIN(TestTransferPanel)
#include "test_transfer_panel.moc"
