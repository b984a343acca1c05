#pragma once

#include "FileMessage.h"
#include "IncomingFile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class OutgoingFile;

// One link's file transfers, the same on both sides and without any I/O on the link: messages
// for the other side come out of messageReady(), and every file message that came in goes
// through take().
//
// Files to send wait in line; one at a time is offered, and its chunks follow only once the
// other side accepted it, and only while the link's unsent bytes (setBacklog()) are below
// kSendWindow: the owner calls pump() as the link drains, so the file is read as it leaves
// and whatever else the link carries (frames, input) is never queued behind more than one
// window of file data. One file at a time comes in; a second offer meanwhile is refused as busy.
// An incoming file lands in folder() through IncomingFile: checked name, size and free space
// before the first byte, written to a temporary name, renamed only when complete and checked.
//
// A message that breaks the rules, or names a transfer that is not under way, is refused (logged
// and dropped); a chunk out of order or past the offered size cancels its transfer. Nothing a
// peer sends can make this side hold more than one chunk in memory.
class FileTransfer : public QObject
{
    Q_OBJECT

public:
    enum class Direction { Outgoing, Incoming };
    Q_ENUM(Direction)
    enum class State {
        Waiting,   // outgoing, in line behind another file
        Offered,   // outgoing, awaiting the other side's answer
        Running,   // bytes moving
        Saved,     // arrived whole and checked
        Cancelled, // by either side
        Refused,   // the receiver would not take it (refusal says why)
        Failed,    // broken link, unreadable file, failed write or check
    };
    Q_ENUM(State)

    struct Transfer
    {
        qint64 id = 0;
        Direction direction = Direction::Outgoing;
        QString name;
        qint64 size = 0;
        qint64 done = 0;
        State state = State::Waiting;
        FileMessage::Refusal refusal = FileMessage::Refusal::Failed;
        QString savedPath;
        qint64 elapsedMs = 0; // since the bytes began to move
        qint64 startedAt = -1; // this side's clock when they did

        bool isOver() const { return state >= State::Saved; }
    };

    // Unsent bytes on the link below which another chunk is sent.
    static constexpr qint64 kSendWindow = 256 * 1024;

    explicit FileTransfer(QObject *parent = nullptr);
    ~FileTransfer() override;

    // Whether "文件传输" is on, asked for every new file either way; off until one is given.
    void setSwitch(std::function<bool()> isOn) { m_isOn = std::move(isOn); }
    bool isOn() const { return m_isOn && m_isOn(); }
    // Where incoming files land: the download folder's "TARVO" unless set.
    void setFolder(const QString &folder) { m_folder = folder; }
    QString folder() const { return m_folder; }
    static QString defaultFolder();
    void setFreeSpace(IncomingFile::FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }
    // The link's unsent bytes; with none given the link counts as always drained.
    void setBacklog(std::function<qint64()> backlog) { m_backlog = std::move(backlog); }

    // Puts the file in line; its id, or 0 when the switch is off or it cannot be read.
    qint64 send(const QString &path);
    // True when `payload` is a file message: taken here, acted on or refused. False for
    // anything else, and for a payload over PeerMessage::InputEventBound while no file comes in.
    bool take(const QByteArray &payload);
    // Sends chunks while the link has room.
    void pump();
    void cancel(Direction direction, qint64 id);
    // The link is gone: everything under way fails and the incoming file is removed.
    void reset();

    // A file is coming in: the other side may send messages up to FileMessage::kMaxPayload.
    bool expectingLargeMessage() const { return m_incoming != nullptr; }

signals:
    void messageReady(const QByteArray &payload);
    // A transfer began, moved or ended.
    void transferChanged(const FileTransfer::Transfer &transfer);
    void expectingLargeMessageChanged(bool expecting);

private:
    struct Outgoing;

    void onOffer(const FileMessage::Message &message);
    void onData(const FileMessage::Message &message);
    void onEnd(const FileMessage::Message &message);
    void onAnswer(const FileMessage::Message &message);
    void onCancel(qint64 id);
    std::optional<FileMessage::Refusal> refusalFor(const FileMessage::Message &offer);
    void endIncoming(State state);
    void endOutgoing(State state);
    void offerNext();
    void update(Transfer &transfer, State state);
    bool hasRoom() const;

    std::function<bool()> m_isOn;
    QString m_folder;
    IncomingFile::FreeSpace m_freeSpace;
    std::function<qint64()> m_backlog;
    QElapsedTimer m_clock;
    qint64 m_nextId = 1;
    std::deque<std::unique_ptr<Outgoing>> m_outgoing; // the front is the one offered
    std::unique_ptr<IncomingFile> m_incoming;
    Transfer m_incomingInfo;
};

Q_DECLARE_METATYPE(FileTransfer::Transfer)
