/*
 * Shares text with a peer in three steps: an announcement carrying only an id, a request for that
 * id, then the text itself. offer() starts an exchange, and take() handles the peer's messages and
 * replies through messageReady(). One id is remembered for each direction, with 0 meaning none,
 * and messages about any other id are refused.
 */
#include "ClipboardSync.h"

#include "ClipboardMessage.h"
#include "PeerMessage.h"
#include "SessionLog.h"

ClipboardSync::ClipboardSync(QObject *parent)
    : QObject(parent)
{
}

ClipboardSync::Offer ClipboardSync::offer(const QString &text)
{
    if (!isOn())
        return Offer::Off;
    // The bound applies to UTF-8 bytes, not characters: a common Chinese character counts as 3.
    if (text.toUtf8().size() > ClipboardMessage::kMaxTextBytes) {
        // What the other side may still ask for is no longer what this clipboard holds.
        m_offeredId = 0;
        m_offered.clear();
        return Offer::TooLarge;
    }
    // A text just received comes back here as a clipboard change; comparing it with m_shared stops
    // it from bouncing between the two sides.
    if (text.isEmpty() || (m_hasShared && text == m_shared) || (m_offeredId != 0 && text == m_offered))
        return Offer::Nothing;
    m_offeredId = m_nextId;
    // After kMaxId the count returns to 1, because 0 stands for no offer.
    m_nextId = m_nextId == ClipboardMessage::kMaxId ? 1 : m_nextId + 1;
    m_offered = text;
    emit messageReady(ClipboardMessage::notify(m_offeredId));
    return Offer::Announced;
}

// False means that the payload is not a clipboard message; a refused or ignored one still counts
// as taken.
bool ClipboardSync::take(const QByteArray &payload)
{
    // Bulk that was not asked for is not even parsed.
    if (payload.size() > qsizetype(PeerMessage::InputEventBound) && m_awaitedId == 0)
        return false;
    const std::optional<ClipboardMessage::Message> message = ClipboardMessage::parse(payload);
    if (!message)
        return false;
    if (!isOn()) {
        // A text still on its way is then refused by its id, even if the switch is turned on again
        // before it arrives.
        setAwaited(0);
        return true;
    }
    // Id 0 would equal the idle m_awaitedId and let in a text nobody asked for.
    if (message->id == 0) {
        qCDebug(lcSession, "malformed clipboard message refused");
        return true;
    }
    switch (message->kind) {
    case ClipboardMessage::Kind::Notify:
        onNotify(message->id);
        break;
    case ClipboardMessage::Kind::Request:
        onRequest(message->id);
        break;
    case ClipboardMessage::Kind::Text:
        onText(message->id, message->text);
        break;
    }
    return true;
}

void ClipboardSync::onNotify(qint64 id)
{
    // The latest announcement wins: after 5 and then 6, text 5 is refused.
    setAwaited(id);
    emit messageReady(ClipboardMessage::request(id));
}

// Each announcement is answered once: asking again and again cannot make this side send the
// same text over and over.
void ClipboardSync::onRequest(qint64 id)
{
    if (id != m_offeredId) {
        qCDebug(lcSession, "clipboard request for %lld refused, %lld is on offer", id, m_offeredId);
        return;
    }
    m_offeredId = 0;
    m_shared = std::exchange(m_offered, {});
    m_hasShared = true;
    emit messageReady(ClipboardMessage::text(id, m_shared));
}

void ClipboardSync::onText(qint64 id, const QString &text)
{
    if (id != m_awaitedId) {
        qCDebug(lcSession, "clipboard text %lld refused, %lld is awaited", id, m_awaitedId);
        return;
    }
    // State is settled before the signal, since its receiver may change the clipboard and re-enter
    // offer().
    setAwaited(0);
    m_shared = text;
    m_hasShared = true;
    emit textReceived(text);
}

void ClipboardSync::setAwaited(qint64 id)
{
    // Signals only when the expectation flips; replacing one awaited id by another stays silent.
    const bool was = expectingLargeMessage();
    m_awaitedId = id;
    if (was != expectingLargeMessage())
        emit expectingLargeMessageChanged(expectingLargeMessage());
}

// m_shared and m_nextId are kept, so ids run on.
void ClipboardSync::reset()
{
    m_offeredId = 0;
    m_offered.clear();
    setAwaited(0);
}
