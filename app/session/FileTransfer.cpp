/*
 * Runs both directions of a link's file transfers as a state machine driven by take(), pump() and
 * the owner's calls. An outgoing file goes from Waiting to Offered when it reaches the front of
 * m_outgoing, to Running on Accept, and ends on Done, Refuse, Cancel or a failure, which brings up
 * the next in line. An incoming one lives in m_incoming from an accepted offer until
 * endIncoming(). State changes go through update(), which keeps the times and emits
 * transferChanged().
 */
#include "FileTransfer.h"

#include "FileName.h"
#include "OutgoingFile.h"
#include "PeerMessage.h"
#include "SessionLog.h"

#include <QStandardPaths>
#include <QStorageInfo>

struct FileTransfer::Outgoing
{
    Transfer info;
    std::unique_ptr<OutgoingFile> file;
    // Set once the closing hash has gone out: pump() then stops, and only from then on is a Done
    // accepted. The state stays Running meanwhile.
    bool endSent = false;
};

FileTransfer::FileTransfer(QObject *parent)
    : QObject(parent)
    , m_folder(defaultFolder())
    , m_freeSpace([](const QString &folder) { return QStorageInfo(folder).bytesAvailable(); })
{
    m_clock.start();
}

// Defined here because Outgoing and OutgoingFile are incomplete in the header, and unique_ptr
// needs the whole type to delete them.
FileTransfer::~FileTransfer() = default;

QString FileTransfer::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/TARVO");
}

qint64 FileTransfer::send(const QString &path)
{
    if (!isOn())
        return 0;
    auto outgoing = std::make_unique<Outgoing>();
    outgoing->file = std::make_unique<OutgoingFile>(path);
    // Opened while still in line, so an unreadable file fails at once and uses up no id.
    if (!outgoing->file->open()) {
        qCDebug(lcSession, "cannot send %s: unreadable or too large", qPrintable(path));
        return 0;
    }
    Transfer &info = outgoing->info;
    info.id = m_nextId;
    // Ids run from 1 to kMaxId and wrap to 1; 0 is kept for "not queued" here and for a malformed
    // message in take().
    m_nextId = m_nextId == FileMessage::kMaxId ? 1 : m_nextId + 1;
    info.name = outgoing->file->name();
    info.size = outgoing->file->size();
    m_outgoing.push_back(std::move(outgoing));
    emit transferChanged(info);
    // A size of 1 means the line was empty; otherwise endOutgoing() offers this file when its turn
    // comes.
    if (m_outgoing.size() == 1)
        offerNext();
    return info.id;
}

void FileTransfer::offerNext()
{
    if (m_outgoing.empty())
        return;
    Transfer &info = m_outgoing.front()->info;
    update(info, State::Offered);
    emit messageReady(FileMessage::offer(info.id, info.name, info.size));
}

bool FileTransfer::take(const QByteArray &payload)
{
    // Bulk that was not asked for is not even parsed.
    if (payload.size() > qsizetype(PeerMessage::InputEventBound) && !m_incoming)
        return false;
    const std::optional<FileMessage::Message> message = FileMessage::parse(payload);
    if (!message)
        return false;
    // Still a file message, though unusable, so the caller is told it was taken.
    if (message->id == 0) {
        qCDebug(lcSession, "malformed file message refused");
        return true;
    }
    switch (message->kind) {
    case FileMessage::Kind::Offer:
        onOffer(*message);
        break;
    case FileMessage::Kind::Data:
        onData(*message);
        break;
    case FileMessage::Kind::End:
        onEnd(*message);
        break;
    case FileMessage::Kind::Cancel:
        onCancel(message->id);
        break;
    case FileMessage::Kind::Accept:
    case FileMessage::Kind::Refuse:
    case FileMessage::Kind::Done:
        onAnswer(*message);
        break;
    }
    return true;
}

std::optional<FileMessage::Refusal> FileTransfer::refusalFor(const FileMessage::Message &offer)
{
    // The switch is read only for new files, here and in send(); turning it off does not stop a
    // transfer already running.
    if (!isOn())
        return FileMessage::Refusal::Off;
    if (m_incoming)
        return FileMessage::Refusal::Busy;
    if (!FileName::isAcceptable(offer.name))
        return FileMessage::Refusal::Name;
    if (offer.size > FileMessage::kMaxFileBytes)
        return FileMessage::Refusal::Size;
    return std::nullopt;
}

void FileTransfer::onOffer(const FileMessage::Message &message)
{
    std::optional<FileMessage::Refusal> refusal = refusalFor(message);
    // Building the object touches no disk. Only open() creates the temporary file, so a refused
    // offer leaves nothing behind.
    auto incoming = std::make_unique<IncomingFile>(m_folder, message.name, message.size);
    if (!refusal) {
        switch (incoming->open(m_freeSpace)) {
        case IncomingFile::Opened::Ready:
            break;
        case IncomingFile::Opened::NoSpace:
            refusal = FileMessage::Refusal::Space;
            break;
        case IncomingFile::Opened::Failed:
            refusal = FileMessage::Refusal::Failed;
            break;
        }
    }
    if (refusal) {
        qCDebug(lcSession, "file offer %lld refused (%d)", message.id, int(*refusal));
        emit messageReady(FileMessage::refuse(message.id, *refusal));
        return;
    }
    m_incoming = std::move(incoming);
    // Starts from a fresh record, so the last file's start time, progress and saved path do not
    // carry over.
    m_incomingInfo = Transfer();
    m_incomingInfo.id = message.id;
    m_incomingInfo.direction = Direction::Incoming;
    m_incomingInfo.name = message.name;
    m_incomingInfo.size = message.size;
    update(m_incomingInfo, State::Running);
    // Comes before the accept, so the owner can raise the link's message bound before the other
    // side starts sending chunks.
    emit expectingLargeMessageChanged(true);
    emit messageReady(FileMessage::accept(message.id));
}

void FileTransfer::onData(const FileMessage::Message &message)
{
    if (!m_incoming || message.id != m_incomingInfo.id) {
        qCDebug(lcSession, "file chunk for %lld refused: no such transfer", message.id);
        return;
    }
    // A chunk must start exactly where the last one ended and fit the offered size: with 60 of 100
    // bytes received, 40 bytes at offset 60 pass, 41 do not.
    if (!m_incoming->write(message.offset, message.data)) {
        qCDebug(lcSession, "file chunk at %lld for %lld refused, transfer cancelled", message.offset, message.id);
        emit messageReady(FileMessage::cancel(message.id));
        endIncoming(State::Failed);
        return;
    }
    m_incomingInfo.done = m_incoming->received();
    update(m_incomingInfo, State::Running);
}

void FileTransfer::onEnd(const FileMessage::Message &message)
{
    if (!m_incoming || message.id != m_incomingInfo.id) {
        qCDebug(lcSession, "file end for %lld refused: no such transfer", message.id);
        return;
    }
    const IncomingFile::Finished finished = m_incoming->finish(message.data);
    if (finished != IncomingFile::Finished::Saved) {
        qCWarning(lcSession, "file %lld not saved (%d)", message.id, int(finished));
        emit messageReady(FileMessage::cancel(message.id));
        endIncoming(State::Failed);
        return;
    }
    // Must be read before endIncoming(), which destroys m_incoming.
    m_incomingInfo.savedPath = m_incoming->savedPath();
    emit messageReady(FileMessage::done(message.id));
    endIncoming(State::Saved);
}

void FileTransfer::onAnswer(const FileMessage::Message &message)
{
    Outgoing *front = m_outgoing.empty() ? nullptr : m_outgoing.front().get();
    const State state = front ? front->info.state : State::Waiting;
    // Only the front file can be answered: Accept and Refuse while it is Offered, Done once its
    // end was sent. A repeated Accept is therefore dropped.
    const bool expected = front && front->info.id == message.id
        && ((message.kind == FileMessage::Kind::Done && front->endSent)
            || (message.kind != FileMessage::Kind::Done && state == State::Offered));
    if (!expected) {
        qCDebug(lcSession, "file answer for %lld refused: not awaited", message.id);
        return;
    }
    switch (message.kind) {
    case FileMessage::Kind::Accept:
        update(front->info, State::Running);
        pump();
        return;
    case FileMessage::Kind::Refuse:
        // Set before endOutgoing(), so the signal it emits already carries the reason.
        front->info.refusal = message.reason;
        endOutgoing(State::Refused);
        return;
    default:
        endOutgoing(State::Saved);
        return;
    }
}

void FileTransfer::onCancel(qint64 id)
{
    if (m_incoming && id == m_incomingInfo.id) {
        endIncoming(State::Cancelled);
        return;
    }
    // A waiting file has not been offered yet, so the other side has nothing to cancel.
    if (!m_outgoing.empty() && m_outgoing.front()->info.id == id && m_outgoing.front()->info.state != State::Waiting) {
        endOutgoing(State::Cancelled);
        return;
    }
    qCDebug(lcSession, "file cancel for %lld refused: no such transfer", id);
}

bool FileTransfer::hasRoom() const
{
    // The backlog is looked at before a chunk goes out, not after, so it can pass kSendWindow by
    // up to one chunk.
    return !m_backlog || m_backlog() < kSendWindow;
}

void FileTransfer::pump()
{
    // The front is looked up anew each round, because endOutgoing() may have replaced it with a
    // file that is only Offered, which ends the loop.
    while (!m_outgoing.empty() && m_outgoing.front()->info.state == State::Running && !m_outgoing.front()->endSent
           && hasRoom()) {
        Outgoing &front = *m_outgoing.front();
        if (front.file->atEnd()) {
            // Set before the message goes out, so that a Done arriving during the emit is already
            // expected.
            front.endSent = true;
            emit messageReady(FileMessage::end(front.info.id, front.file->sha256()));
            return;
        }
        // Taken before nextChunk(), since sent() is read again below as the progress after this
        // chunk.
        const qint64 offset = front.file->sent();
        const QByteArray chunk = front.file->nextChunk();
        // Nothing read although the end was not reached: the file failed or shrank, so the
        // transfer is given up on both sides.
        if (chunk.isEmpty()) {
            qCWarning(lcSession, "file %s could not be read to its end", qPrintable(front.info.name));
            emit messageReady(FileMessage::cancel(front.info.id));
            endOutgoing(State::Failed);
            continue;
        }
        emit messageReady(FileMessage::data(front.info.id, offset, chunk));
        front.info.done = front.file->sent();
        update(front.info, State::Running);
    }
}

void FileTransfer::cancel(Direction direction, qint64 id)
{
    if (direction == Direction::Incoming) {
        if (m_incoming && id == m_incomingInfo.id) {
            emit messageReady(FileMessage::cancel(id));
            endIncoming(State::Cancelled);
        }
        return;
    }
    for (auto it = m_outgoing.begin(); it != m_outgoing.end(); ++it) {
        if ((*it)->info.id != id)
            continue;
        // The other side knows only of a file that was offered; one still waiting is dropped from
        // the line below without a message.
        if (it == m_outgoing.begin() && (*it)->info.state != State::Waiting) {
            emit messageReady(FileMessage::cancel(id));
            endOutgoing(State::Cancelled);
            return;
        }
        // Taken out of the line before it is erased, so its record is still there to report.
        std::unique_ptr<Outgoing> waiting = std::move(*it);
        m_outgoing.erase(it);
        update(waiting->info, State::Cancelled);
        return;
    }
}

void FileTransfer::reset()
{
    if (m_incoming)
        endIncoming(State::Failed);
    // The line is emptied in one step instead of through endOutgoing(), which would offer each
    // next file on a link that is gone.
    std::deque<std::unique_ptr<Outgoing>> outgoing = std::exchange(m_outgoing, {});
    for (auto &each : outgoing)
        update(each->info, State::Failed);
}

void FileTransfer::endIncoming(State state)
{
    // Goes before the signals, so expectingLargeMessage() is already false when they arrive.
    m_incoming.reset(); // removes the temporary file unless it was saved
    update(m_incomingInfo, state);
    emit expectingLargeMessageChanged(false);
}

void FileTransfer::endOutgoing(State state)
{
    // Held here past pop_front(), so the record outlives its place in the line until update() has
    // reported it.
    std::unique_ptr<Outgoing> ended = std::move(m_outgoing.front());
    m_outgoing.pop_front();
    update(ended->info, state);
    offerNext();
}

void FileTransfer::update(Transfer &transfer, State state)
{
    // Running is set again for every chunk, but only the first sets the start: begun at 500 ms, a
    // chunk at 2000 gives 1500 elapsed. A transfer that never ran keeps 0.
    if (state == State::Running && transfer.startedAt < 0)
        transfer.startedAt = m_clock.elapsed();
    if (transfer.startedAt >= 0)
        transfer.elapsedMs = m_clock.elapsed() - transfer.startedAt;
    transfer.state = state;
    emit transferChanged(transfer);
}
