// One link's file transfers between two sides in this process, each with a real folder of its
// own: what arrives and how it is named, what a receiver refuses before the first byte, what a
// hostile or confused other side gets for its messages, and that a cancelled or broken transfer
// leaves nothing behind while the link goes on working.
#include "FileMessage.h"
#include "FileTransfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using State = FileTransfer::State;
using Direction = FileTransfer::Direction;

namespace {

// One side: its switch, its folders, the messages it sent and not yet delivered (its link's
// unsent bytes), and the last state of each transfer.
struct Side
{
    // Wires the transfer to this object's own members. The callbacks hold a pointer to this Side,
    // so it must stay where it was built.
    explicit Side(bool on = true)
        : on(on)
    {
        // The switch is asked through a callback, so a test can change `on` after construction and
        // the transfer sees the new value.
        transfer.setSwitch([this] { return this->on; });
        // Only the path is set here. A test that needs files in the folder beforehand has to
        // create it.
        transfer.setFolder(root.filePath(QStringLiteral("TARVO")));
        // The free space is whatever the test says, so a full disk can be played without filling
        // one.
        transfer.setFreeSpace([this](const QString &) { return freeSpace; });
        // Undelivered messages stand for the bytes the link has not sent yet. Taking a message out
        // of `sent` is therefore what makes room in the send window.
        transfer.setBacklog([this] {
            qint64 bytes = 0;
            for (const QByteArray &message : sent)
                bytes += message.size();
            return bytes;
        });
        // A message is only queued here. It reaches the other side when a test calls deliver or
        // carry, which lets a test stop between any two messages.
        QObject::connect(&transfer, &FileTransfer::messageReady, [this](const QByteArray &payload) { sent << payload; });
        // Outgoing and incoming transfers are kept apart, since the two directions may use the
        // same id. A later state replaces the earlier one.
        QObject::connect(&transfer, &FileTransfer::transferChanged, [this](const FileTransfer::Transfer &t) {
            (t.direction == Direction::Outgoing ? outgoing : incoming)[t.id] = t;
        });
    }

    // Returns an empty path if the file could not be written in full. The file is closed on
    // return, so its bytes are on disk before a transfer opens it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = root.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // Everything in the landing folder, hidden files too.
    QStringList landed() const
    {
        // Temporary files of unfinished transfers are counted this way too. The list is sorted by
        // name, so it can be compared as a whole, and it is empty when the folder does not exist.
        return QDir(transfer.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // A missing file and an empty one both give empty bytes, so a test that must tell them apart
    // also looks at landed().
    QByteArray landedBytes(const QString &name) const
    {
        QFile file(QDir(transfer.folder()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool on;
    qint64 freeSpace = std::numeric_limits<qint64>::max();
    // Declared before `transfer`, so it is destroyed after it: the folder on disk outlives the
    // object that writes into it.
    QTemporaryDir root;
    FileTransfer transfer;
    QList<QByteArray> sent;
    QHash<qint64, FileTransfer::Transfer> outgoing;
    QHash<qint64, FileTransfer::Transfer> incoming;
};

// Delivers at most `limit` of `from`'s messages to `to`, then lets `from` send more as its
// link drained; how many were delivered.
int deliver(Side &from, Side &to, int limit = std::numeric_limits<int>::max())
{
    // Messages go over in the order they were sent, which matters because a chunk at the wrong
    // offset ends the transfer. Replies collect in `to.sent` and wait for a call in the other
    // direction. With a limit of zero or less nothing is delivered, but the pump still runs.
    int delivered = 0;
    while (!from.sent.isEmpty() && delivered < limit) {
        to.transfer.take(from.sent.takeFirst());
        ++delivered;
    }
    // Pumping comes after the loop, so chunks that are sent because of the freed room are not
    // delivered in this call and do not count towards its limit.
    from.transfer.pump();
    return delivered;
}

// Both ways until neither side has anything left to say.
void carry(Side &a, Side &b)
{
    // Both directions run in every round, because the sum needs both calls. The loop ends after a
    // round in which neither side had a message to deliver.
    while (deliver(a, b) + deliver(b, a) > 0) {
    }
}

// With random content, a chunk that is lost, repeated or written at the wrong place changes the
// bytes, which a constant filling could hide. The array may start uninitialized because the loop
// writes every byte.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Used both to compare large contents and as the digest that the handmade end messages carry.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

// Plays the whole exchange in one thread: an offer, an accept or a refusal, chunks of data, an end
// with the hash of the file, and a done in reply. Some tests join two Sides and let carry run
// until both are silent, or stop part way by giving deliver a limit. Others have a single receiver
// and hand it messages written by the test, which a regular sender would not produce. Most then
// look at the reported states and at the landing folder, where an unfinished transfer shows up as
// a temporary file.
class TestFileTransfer : public QObject
{
    Q_OBJECT

private slots:
    void arrivesWhole_data();
    void arrivesWhole();
    void takenNamesAreNumbered();
    void senderSwitchedOffSendsNothing();
    void offersRefused_data();
    void offersRefused();
    void hostileMessages_data();
    void hostileMessages();
    void cancelLeavesNothing_data();
    void cancelLeavesNothing();
    void brokenLinkLeavesNothing();
    void dataOnlyAfterAcceptAndWithinTheWindow();
    void filesGoOneAfterAnother();
};

void TestFileTransfer::arrivesWhole_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    // The sizes sit on both sides of the chunk boundary: this one fills a single chunk, and the
    // next needs a second chunk for one byte.
    QTest::newRow("one chunk") << FileMessage::kChunkBytes;
    QTest::newRow("one chunk and a byte") << FileMessage::kChunkBytes + 1;
    // More than three windows of data cannot be queued at once, so this row only finishes if the
    // sender goes on each time the link has drained. The odd 17 bytes leave a last chunk that need
    // not be full.
    QTest::newRow("past the send window") << qsizetype(FileTransfer::kSendWindow * 3 + 17);
}

void TestFileTransfer::arrivesWhole()
{
    QFETCH(qsizetype, size);
    Side sender;
    Side receiver;
    const QByteArray bytes = randomBytes(size);
    const qint64 id = sender.transfer.send(sender.writeFile(QStringLiteral("数据.bin"), bytes));
    // Ids are positive, because send returns 0 when it starts nothing.
    QVERIFY(id > 0);
    carry(sender, receiver);

    // The sender reports Saved as well, not merely that it has sent everything.
    QCOMPARE(sender.outgoing.value(id).state, State::Saved);
    QCOMPARE(receiver.incoming.value(id).state, State::Saved);
    QCOMPARE(receiver.incoming.value(id).done, qint64(size));
    QCOMPARE(receiver.landed(), QStringList{QStringLiteral("数据.bin")});
    QCOMPARE(sha256(receiver.landedBytes(QStringLiteral("数据.bin"))), sha256(bytes));
    QCOMPARE(receiver.incoming.value(id).savedPath, QDir(receiver.transfer.folder()).filePath(QStringLiteral("数据.bin")));
    // The receiver expects large messages only while a file is coming in, so this has to be false
    // again once the file is saved.
    QVERIFY(!receiver.transfer.expectingLargeMessage());
}

void TestFileTransfer::takenNamesAreNumbered()
{
    Side sender;
    Side receiver;
    // The folder must exist before the test can place files in it, and Side does not create it.
    QDir().mkpath(receiver.transfer.folder());
    // With the plain name and number 1 both taken, the first free number is 2. The second transfer
    // of the same file then finds 2 taken as well and gets 3.
    for (const QString &taken : {QStringLiteral("a.txt"), QStringLiteral("a (1).txt")}) {
        QFile file(QDir(receiver.transfer.folder()).filePath(taken));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    const QString path = sender.writeFile(QStringLiteral("a.txt"), "new");
    sender.transfer.send(path);
    sender.transfer.send(path);
    carry(sender, receiver);

    // A space sorts before a dot, so the numbered names come before "a.txt".
    QCOMPARE(receiver.landed(), (QStringList{QStringLiteral("a (1).txt"), QStringLiteral("a (2).txt"),
                                             QStringLiteral("a (3).txt"), QStringLiteral("a.txt")}));
    QCOMPARE(receiver.landedBytes(QStringLiteral("a.txt")), QByteArray("old"));
    QCOMPARE(receiver.landedBytes(QStringLiteral("a (1).txt")), QByteArray("old"));
    QCOMPARE(receiver.landedBytes(QStringLiteral("a (2).txt")), QByteArray("new"));
    QCOMPARE(receiver.landedBytes(QStringLiteral("a (3).txt")), QByteArray("new"));
}

void TestFileTransfer::senderSwitchedOffSendsNothing()
{
    Side sender(false);
    QCOMPARE(sender.transfer.send(sender.writeFile(QStringLiteral("a"), "x")), 0);
    // Switched on from here, so the zeros below are due to the path and not to the switch.
    sender.on = true;
    QCOMPARE(sender.transfer.send(sender.root.filePath(QStringLiteral("missing"))), 0);
    QCOMPARE(sender.transfer.send(sender.root.path()), 0); // a folder is no file
    // None of the three attempts may leave even an offer in the queue.
    QVERIFY(sender.sent.isEmpty());
}

// Each row breaks one condition and keeps the others good, so the expected reason can only come
// from that condition.
void TestFileTransfer::offersRefused_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("freeSpace");
    QTest::addColumn<FileMessage::Refusal>("reason");

    const qint64 lots = std::numeric_limits<qint64>::max();
    const QString ok = QStringLiteral("ok.txt");
    QTest::newRow("switch off") << false << ok << qint64(10) << lots << FileMessage::Refusal::Off;
    QTest::newRow("parent path") << true << QStringLiteral("../escape") << qint64(10) << lots
                                 << FileMessage::Refusal::Name;
    QTest::newRow("absolute path") << true << QStringLiteral("/tmp/x") << qint64(10) << lots
                                   << FileMessage::Refusal::Name;
    QTest::newRow("control character") << true << QStringLiteral("a\rb") << qint64(10) << lots
                                       << FileMessage::Refusal::Name;
    // One byte over the cap while the disk has room to spare, so the reason must be the size and
    // not the space.
    QTest::newRow("over the size cap") << true << ok << FileMessage::kMaxFileBytes + 1 << lots
                                       << FileMessage::Refusal::Size;
    // The file needs 1000 bytes and 999 are free: one byte short is already too little.
    QTest::newRow("disk too full") << true << ok << qint64(1000) << qint64(999) << FileMessage::Refusal::Space;
}

void TestFileTransfer::offersRefused()
{
    QFETCH(bool, on);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(qint64, freeSpace);
    QFETCH(FileMessage::Refusal, reason);
    Side receiver(on);
    receiver.freeSpace = freeSpace;
    // The offer counts as taken although it is refused: the result tells that this was a file
    // message, not that the file was accepted.
    QVERIFY(receiver.transfer.take(FileMessage::offer(5, name, size)));
    // The whole queue is compared, so the refusal must be the only answer and must carry the id of
    // the offer.
    QCOMPARE(receiver.sent, QList<QByteArray>{FileMessage::refuse(5, reason)});
    QVERIFY(!receiver.transfer.expectingLargeMessage());
    // Nothing was created for it, and chunks sent anyway go nowhere.
    QVERIFY(receiver.transfer.take(FileMessage::data(5, 0, "x")));
    QVERIFY(receiver.landed().isEmpty());
    // The landing folder lies directly in the root, so a file that got out through "../escape"
    // would show up here and not in landed().
    QVERIFY(QDir(receiver.root.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The messages arrive while transfer 1, two chunks long, is coming in. Malformed messages and
// those that concern another transfer are ignored and it goes on. Well-formed messages for id 1
// that contradict its offset, size or hash end it.
void TestFileTransfer::hostileMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<bool>("transferGoesOn");

    const qint64 size = 2 * FileMessage::kChunkBytes;
    const QByteArray chunk(FileMessage::kChunkBytes, 'c');
    // This is the right hash for the offered content, so a row that uses it cannot fail because of
    // the hash.
    const QByteArray wholeHash = sha256(chunk + chunk);
    QTest::newRow("chunk for an unknown id") << QList<QByteArray>{FileMessage::data(9, 0, chunk)} << true;
    QTest::newRow("end for an unknown id") << QList<QByteArray>{FileMessage::end(9, wholeHash)} << true;
    QTest::newRow("cancel for an unknown id") << QList<QByteArray>{FileMessage::cancel(9)} << true;
    // Id 1 exists here, but only as an incoming transfer. These answers belong to outgoing ones,
    // so they must not touch it.
    QTest::newRow("answers nobody asked for")
        << QList<QByteArray>{FileMessage::accept(1), FileMessage::done(1), FileMessage::refuse(1, FileMessage::Refusal::Busy)}
        << true;
    QTest::newRow("second offer while one comes in")
        << QList<QByteArray>{FileMessage::offer(2, QStringLiteral("b"), 1)} << true;
    QTest::newRow("same offer again") << QList<QByteArray>{FileMessage::offer(1, QStringLiteral("a"), size)} << true;
    QTest::newRow("malformed chunk") << QList<QByteArray>{QByteArray(R"({"type":"file_data","id":1,"offset":0})")}
                                     << true;
    QTest::newRow("chunk over the chunk bound")
        << QList<QByteArray>{FileMessage::data(1, 0, QByteArray(FileMessage::kChunkBytes + 3, 'x'))} << true;
    // The first chunk has to start at offset 0. Offset 1 would leave a gap of one byte.
    QTest::newRow("chunk out of order") << QList<QByteArray>{FileMessage::data(1, 1, chunk)} << false;
    // After the first chunk the next offset is kChunkBytes, so a second chunk at 0 does not fit,
    // even with the same content.
    QTest::newRow("chunk repeated") << QList<QByteArray>{FileMessage::data(1, 0, chunk), FileMessage::data(1, 0, chunk)}
                                    << false;
    // Two chunks fill the offered size exactly, so the single byte that follows is the first one
    // too many.
    QTest::newRow("chunk past the offered size")
        << QList<QByteArray>{FileMessage::data(1, 0, chunk), FileMessage::data(1, FileMessage::kChunkBytes, chunk),
                             FileMessage::data(1, size, "x")}
        << false;
    // The hash is correct for the whole file, but only half of the bytes have come, so the byte
    // count must be checked as well.
    QTest::newRow("end before the last byte")
        << QList<QByteArray>{FileMessage::data(1, 0, chunk), FileMessage::end(1, wholeHash)} << false;
    // All bytes are there and in order; only the final comparison of the hash can notice that
    // something is wrong.
    QTest::newRow("end with another hash")
        << QList<QByteArray>{FileMessage::data(1, 0, chunk), FileMessage::data(1, FileMessage::kChunkBytes, chunk),
                             FileMessage::end(1, sha256("other"))}
        << false;
}

// Whatever came, the link goes on: a good file sent afterwards arrives whole.
void TestFileTransfer::hostileMessages()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(bool, transferGoesOn);
    Side receiver;
    QVERIFY(receiver.transfer.take(FileMessage::offer(1, QStringLiteral("a"), 2 * FileMessage::kChunkBytes)));
    // The accept is taken out of the queue, so what remains are answers to the messages under
    // test.
    QCOMPARE(receiver.sent.takeFirst(), FileMessage::accept(1));
    for (const QByteArray &message : messages)
        QVERIFY(receiver.transfer.take(message));

    QCOMPARE(receiver.transfer.expectingLargeMessage(), transferGoesOn);
    QCOMPARE(receiver.incoming.value(1).state, transferGoesOn ? State::Running : State::Failed);
    // A receiver that gives up tells the sender so with a cancel; while the transfer goes on, no
    // cancel may be sent.
    QCOMPARE(receiver.sent.contains(FileMessage::cancel(1)), !transferGoesOn);
    QCOMPARE(receiver.landed().size(), transferGoesOn ? 1 : 0); // the temporary file, or nothing
    // The final name must not appear in either case, since the file is never complete.
    QVERIFY(!receiver.landed().contains(QStringLiteral("a")));

    // Ends the transfer in the rows where it still runs, so that the new offer does not meet one
    // in progress and its temporary file is gone before the folder is compared.
    receiver.transfer.cancel(Direction::Incoming, 1);
    // The queued answers belong to the handmade transfer. Without this, carry would hand them to
    // the new sender, whose own ids may be the same.
    receiver.sent.clear();
    Side sender;
    sender.transfer.setFolder(receiver.transfer.folder()); // unused: the sender only sends
    const QByteArray bytes = randomBytes(100000);
    const qint64 id = sender.transfer.send(sender.writeFile(QStringLiteral("good"), bytes));
    carry(sender, receiver);
    QCOMPARE(receiver.incoming.value(id).state, State::Saved);
    QCOMPARE(receiver.landed(), QStringList{QStringLiteral("good")});
    QCOMPARE(receiver.landedBytes(QStringLiteral("good")), bytes);
}

void TestFileTransfer::cancelLeavesNothing_data()
{
    QTest::addColumn<bool>("bySender");
    QTest::addColumn<int>("delivered"); // messages the receiver got before the cancel
    QTest::newRow("sender, before the answer") << true << 0;
    QTest::newRow("sender, mid-way") << true << 3;
    QTest::newRow("receiver, mid-way") << false << 3;
    QTest::newRow("receiver, at once") << false << 1;
}

void TestFileTransfer::cancelLeavesNothing()
{
    QFETCH(bool, bySender);
    QFETCH(int, delivered);
    Side sender;
    Side receiver;
    const qint64 id = sender.transfer.send(sender.writeFile(QStringLiteral("big"), randomBytes(1024 * 1024)));
    deliver(sender, receiver, 1); // the offer
    deliver(receiver, sender);    // the accept, and the first window of chunks
    // A count of 3 includes the offer that was delivered above, so two chunks follow here and the
    // cancel comes in the middle of the file.
    deliver(sender, receiver, delivered - 1);
    QVERIFY(!receiver.landed().isEmpty() || delivered == 0);

    if (bySender)
        sender.transfer.cancel(Direction::Outgoing, id);
    else
        receiver.transfer.cancel(Direction::Incoming, id);
    // Carries the cancel across, together with chunks that were already queued when it was made.
    // Those late chunks must not create the file again.
    carry(sender, receiver);

    QVERIFY2(receiver.landed().isEmpty(), qPrintable(receiver.landed().join(u',')));
    // The sender ends up Cancelled whichever side cancelled, as it either did so itself or was
    // told by the receiver.
    QCOMPARE(sender.outgoing.value(id).state, State::Cancelled);
    if (delivered > 0)
        QCOMPARE(receiver.incoming.value(id).state, State::Cancelled);
    QVERIFY(!receiver.transfer.expectingLargeMessage());
}

void TestFileTransfer::brokenLinkLeavesNothing()
{
    Side sender;
    Side receiver;
    const qint64 id = sender.transfer.send(sender.writeFile(QStringLiteral("big"), randomBytes(1024 * 1024)));
    deliver(sender, receiver, 1);
    deliver(receiver, sender);
    // After the offer, two chunks are delivered, so the receiver holds an unfinished file, which
    // the next line confirms.
    deliver(sender, receiver, 2);
    QCOMPARE(receiver.landed().size(), 1);

    // Nothing is delivered from here on: each side has to clean up by itself, as no cancel can
    // cross a broken link. The state is Failed and not Cancelled, because nobody asked for the
    // end.
    receiver.transfer.reset();
    sender.transfer.reset();
    QVERIFY(receiver.landed().isEmpty());
    QCOMPARE(receiver.incoming.value(id).state, State::Failed);
    QCOMPARE(sender.outgoing.value(id).state, State::Failed);
}

void TestFileTransfer::dataOnlyAfterAcceptAndWithinTheWindow()
{
    Side sender;
    Side receiver;
    const qint64 id = sender.transfer.send(sender.writeFile(QStringLiteral("f"), randomBytes(1024 * 1024)));
    // There is room in the window, but without an accept the pump must not send any data.
    sender.transfer.pump();
    QCOMPARE(sender.sent.size(), 1); // the offer alone
    deliver(sender, receiver);
    deliver(receiver, sender);
    qint64 unsent = 0;
    for (const QByteArray &message : std::as_const(sender.sent))
        unsent += message.size();
    // Up to the window, and one chunk message past it at most.
    QVERIFY(sender.sent.size() > 1);
    // A chunk is sent while the backlog is still below the window, so the last one may run over
    // it. With a window of 100 and payloads of at most 30, sending could start at 99 and end at
    // 129, which is below 130.
    QVERIFY(unsent < FileTransfer::kSendWindow + qint64(FileMessage::kMaxPayload));
    sender.transfer.pump(); // no room: nothing more
    // The sum is taken again and must be unchanged: the window is full, so pumping without
    // delivering adds nothing.
    QCOMPARE(std::accumulate(sender.sent.cbegin(), sender.sent.cend(), qint64(0),
                             [](qint64 sum, const QByteArray &m) { return sum + m.size(); }),
             unsent);
    carry(sender, receiver);
    QCOMPARE(receiver.incoming.value(id).state, State::Saved);
}

void TestFileTransfer::filesGoOneAfterAnother()
{
    Side sender;
    Side receiver;
    const qint64 first = sender.transfer.send(sender.writeFile(QStringLiteral("1"), "one"));
    const qint64 second = sender.transfer.send(sender.writeFile(QStringLiteral("2"), "two"));
    const qint64 third = sender.transfer.send(sender.writeFile(QStringLiteral("3"), "three"));
    // The first file is still under way, so the second waits in line and no offer has been sent
    // for it.
    QCOMPARE(sender.outgoing.value(second).state, State::Waiting);
    sender.transfer.cancel(Direction::Outgoing, second); // still in line: never offered
    QCOMPARE(sender.outgoing.value(second).state, State::Cancelled);
    carry(sender, receiver);
    QCOMPARE(sender.outgoing.value(first).state, State::Saved);
    QCOMPARE(sender.outgoing.value(third).state, State::Saved);
    // The third file arrives although the one before it was cancelled, so a gap in the line does
    // not hold up the rest.
    QCOMPARE(receiver.landed(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
}

// The transfers need files and signals but no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
