#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// One link's share of the clipboard, the same on both sides and without any clipboard of its
// own: the owner tells it what the local clipboard now holds (offer()) and puts on the local
// clipboard what it hands out (textReceived()); messages for the other side come out of
// messageReady(), and every clipboard message that came in goes through take().
//
// A change is only announced; the text travels when the other side asks for that very
// announcement, once, and only when it is at most ClipboardMessage::kMaxTextBytes. This side
// asks for every announcement it gets and takes only the text it asked for last. With the
// switch off nothing is announced, asked for or answered, and nothing is handed out.
//
// A text that came from the other side, or that went to it, is shared: the local clipboard
// taking it (and reporting that as a change) is not announced back, so no text goes round.
//
// While an answer is awaited the other side may send a message up to
// ClipboardMessage::kMaxPayload; expectingLargeMessage() says so, for links whose bound is
// otherwise lower. Any other message larger than PeerMessage::InputEventBound is not read as
// a clipboard message.
class ClipboardSync : public QObject
{
    Q_OBJECT

public:
    enum class Offer {
        Announced, // the other side was told of it
        Nothing,   // nothing new: empty, already shared or already announced
        TooLarge,  // over the bound: not announced, and an earlier announcement withdrawn
        Off,       // the switch is off
    };
    Q_ENUM(Offer)

    explicit ClipboardSync(QObject *parent = nullptr);

    // Whether "剪贴板同步" is on, asked at every step; off until one is given.
    void setSwitch(std::function<bool()> isOn) { m_isOn = std::move(isOn); }
    bool isOn() const { return m_isOn && m_isOn(); }

    // The local clipboard now holds `text`.
    Offer offer(const QString &text);
    // True when `payload` is a clipboard message: taken here, acted on or refused, and to go
    // no further. False for anything else, which the caller handles as it would without this.
    bool take(const QByteArray &payload);
    // A new connection: nothing announced or asked for on the last one holds.
    void reset();

    bool expectingLargeMessage() const { return m_awaitedId != 0; }

signals:
    // A message for the other side.
    void messageReady(const QByteArray &payload);
    // The text the other side's clipboard holds, for the local clipboard.
    void textReceived(const QString &text);
    // expectingLargeMessage() changed.
    void expectingLargeMessageChanged(bool expecting);

private:
    void onNotify(qint64 id);
    void onRequest(qint64 id);
    void onText(qint64 id, const QString &text);
    void setAwaited(qint64 id);

    std::function<bool()> m_isOn;
    qint64 m_nextId = 1;
    qint64 m_offeredId = 0; // 0: nothing to give
    QString m_offered;
    qint64 m_awaitedId = 0; // 0: nothing asked for
    QString m_shared;
    bool m_hasShared = false;
};
