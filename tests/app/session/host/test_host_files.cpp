// The host's side of file transfer over real secured connections: a viewer's file lands whole
// in the host's folder while its frames keep coming, the host's file reaches a viewer that
// accepted it and only then, chunks nobody accepted end only the link that sent them, and a
// viewer that asks and never reads is closed.
#include "FileMessage.h"
#include "FileTransfer.h"
#include "PeerMessage.h"
#include "SharingServer.h"
#include "TestViewer.h"
#include "ViewerLink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestHostFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void viewerFileLandsWhole();
    void hostFileGoesOnlyAfterAccept();
    void chunksNobodyAccepted_data();
    void chunksNobodyAccepted();
    void viewerThatNeverReadsIsClosed();

private:
    std::unique_ptr<SharingServer> startServer();
    std::unique_ptr<TestViewer> connectViewer(SharingServer &server, ViewerLink **link);
    QByteArray randomBytes(qsizetype size) const;

    TestHostKeys m_keys;
    QTemporaryDir m_dir;
    int m_links = 0;
};

void TestHostFiles::initTestCase()
{
    qRegisterMetaType<ViewerLink *>();
    QVERIFY(m_dir.isValid());
}

std::unique_ptr<SharingServer> TestHostFiles::startServer()
{
    auto server = std::make_unique<SharingServer>(0);
    server->setSecurity(m_keys.identity(), m_keys.access());
    server->initCore();
    server->startSharing();
    [&] { QTRY_COMPARE(server->state(), SharingServer::State::Sharing); }();
    return server;
}

std::unique_ptr<TestViewer> TestHostFiles::connectViewer(SharingServer &server, ViewerLink **link)
{
    QSignalSpy accepted(&server, &SharingServer::viewerAccepted);
    auto viewer = std::make_unique<TestViewer>(quint16(server.port()), m_keys);
    [&] { QTRY_COMPARE(accepted.count(), 1); }();
    *link = accepted.first().first().value<ViewerLink *>();
    (*link)->files()->setSwitch([] { return true; });
    // A folder of its own for every link, whichever server it belongs to.
    (*link)->files()->setFolder(m_dir.filePath(QStringLiteral("host-%1/TARVO").arg(++m_links)));
    return viewer;
}

QByteArray TestHostFiles::randomBytes(qsizetype size) const
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

void TestHostFiles::viewerFileLandsWhole()
{
    auto server = startServer();
    ViewerLink *link = nullptr;
    auto viewer = connectViewer(*server, &link);
    QTRY_VERIFY(viewer->frameCount() >= 1);
    const QByteArray bytes = randomBytes(5 * FileMessage::kChunkBytes + 123);

    viewer->sendText(FileMessage::offer(1, QStringLiteral("从主控端.bin"), bytes.size()));
    QTRY_VERIFY(viewer->messages().contains(FileMessage::accept(1)));
    for (qsizetype offset = 0; offset < bytes.size(); offset += FileMessage::kChunkBytes)
        viewer->sendText(FileMessage::data(1, offset, bytes.mid(offset, FileMessage::kChunkBytes)));
    viewer->sendText(FileMessage::end(1, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
    QTRY_VERIFY(viewer->messages().contains(FileMessage::done(1)));

    QFile landed(QDir(link->files()->folder()).filePath(QStringLiteral("从主控端.bin")));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), bytes);
    QCOMPARE(QDir(link->files()->folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Small messages only again, and the link goes on.
    QCOMPARE(link->link()->maxIncoming(), PeerMessage::InputEventBound);
    QCOMPARE(link->endReason(), ViewerLink::End::None);
    QVERIFY(!viewer->isClosed());
}

void TestHostFiles::hostFileGoesOnlyAfterAccept()
{
    auto server = startServer();
    ViewerLink *link = nullptr;
    auto viewer = connectViewer(*server, &link);
    const QByteArray bytes = randomBytes(FileTransfer::kSendWindow * 2 + 5);
    const QString path = m_dir.filePath(QStringLiteral("到被控端.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    const qint64 id = link->files()->send(path);
    QVERIFY(id > 0);
    QTRY_VERIFY(viewer->messages().contains(FileMessage::offer(id, QStringLiteral("到被控端.bin"), bytes.size())));
    // Unanswered: a keep-alive's worth of waiting brings nothing more than the offer.
    viewer->sendText(QByteArray(R"({"type":"mouse_move","x":1,"y":1})"));
    viewer->sendText(FileMessage::cancel(id + 7)); // refused: no such transfer
    QCOMPARE(viewer->messages().size(), 1);

    viewer->sendText(FileMessage::accept(id));
    QTRY_VERIFY_WITH_TIMEOUT(viewer->messages().contains(FileMessage::end(
                                 id, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256))),
                             20000);
    QByteArray received;
    for (const QByteArray &message : viewer->messages()) {
        const auto parsed = FileMessage::parse(message);
        QVERIFY(parsed && parsed->id == id);
        if (parsed->kind == FileMessage::Kind::Data) {
            QCOMPARE(parsed->offset, qint64(received.size()));
            received += parsed->data;
        }
    }
    QCOMPARE(received, bytes);
    QSignalSpy changed(link->files(), &FileTransfer::transferChanged);
    viewer->sendText(FileMessage::done(id));
    QTRY_VERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().first().value<FileTransfer::Transfer>().state, FileTransfer::State::Saved);
}

void TestHostFiles::chunksNobodyAccepted_data()
{
    QTest::addColumn<qsizetype>("chunkBytes");
    QTest::addColumn<ViewerLink::End>("end"); // None: the viewer stays
    // Small enough to read as any message: refused, and the link goes on.
    QTest::newRow("small chunk") << qsizetype(16) << ViewerLink::End::None;
    // Over the input bound while no file comes in: like any such message, the end of the link.
    QTest::newRow("full chunk") << FileMessage::kChunkBytes << ViewerLink::End::Oversized;
}

void TestHostFiles::chunksNobodyAccepted()
{
    QFETCH(qsizetype, chunkBytes);
    QFETCH(ViewerLink::End, end);
    auto server = startServer();
    ViewerLink *link = nullptr;
    ViewerLink *otherLink = nullptr;
    auto viewer = connectViewer(*server, &link);
    auto other = connectViewer(*server, &otherLink);
    QTRY_VERIFY(other->frameCount() >= 1);
    QSignalSpy ended(link, &ViewerLink::ended);
    const QString folder = link->files()->folder();

    viewer->sendText(FileMessage::data(1, 0, QByteArray(chunkBytes, 'x')));
    if (end != ViewerLink::End::None) {
        QVERIFY(ended.wait(5000));
        QCOMPARE(link->endReason(), end);
        QTRY_COMPARE(server->viewerCount(), 1);
    } else {
        // Once the host has answered what came after, the chunk was handled.
        viewer->sendText(FileMessage::offer(2, QStringLiteral("../x"), 1));
        QTRY_VERIFY(viewer->messages().contains(FileMessage::refuse(2, FileMessage::Refusal::Name)));
        QCOMPARE(server->viewerCount(), 2);
    }
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(!other->isClosed());
}

// Every refused offer is answered; a viewer that keeps offering and never reads must not make the
// host keep its answers without end.
void TestHostFiles::viewerThatNeverReadsIsClosed()
{
    auto server = startServer();
    ViewerLink *link = nullptr;
    auto viewer = connectViewer(*server, &link);
    QTRY_VERIFY(viewer->frameCount() >= 1);
    link->setUnsentLimit(64 * 1024);
    QSignalSpy ended(link, &ViewerLink::ended);
    viewer->pause();

    for (int id = 1; id <= 200000 && ended.isEmpty(); ++id) {
        viewer->sendText(FileMessage::offer(id, QStringLiteral("../x"), 1));
        if (id % 200 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(!ended.isEmpty() || ended.wait(10000));
    QCOMPARE(link->endReason(), ViewerLink::End::Flooded);
}

QTEST_MAIN(TestHostFiles)
#include "test_host_files.moc"
