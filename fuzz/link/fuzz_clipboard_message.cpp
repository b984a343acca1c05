// Feeds arbitrary payloads to the clipboard message parser, the first thing a peer's clipboard
// bytes meet. Whatever it accepts must be within the rules it promises (an id from 1 to the
// bound, a text no longer than the bound), and must come out of the matching encoder as a
// payload that reads back as the very same message.
#include "ClipboardMessage.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

QByteArray encode(const ClipboardMessage::Message &message)
{
    switch (message.kind) {
    case ClipboardMessage::Kind::Notify:
        return ClipboardMessage::notify(message.id);
    case ClipboardMessage::Kind::Request:
        return ClipboardMessage::request(message.id);
    case ClipboardMessage::Kind::Text:
        return ClipboardMessage::text(message.id, message.text);
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ClipboardMessage::Message> message = ClipboardMessage::parse(payload);
    if (!message || message->id == 0) // not ours, or refused
        return 0;
    check(message->id <= ClipboardMessage::kMaxId);
    check(message->kind == ClipboardMessage::Kind::Text || message->text.isEmpty());
    check(message->text.toUtf8().size() <= ClipboardMessage::kMaxTextBytes);

    const QByteArray again = encode(*message);
    check(!again.isEmpty() && again.size() <= qsizetype(ClipboardMessage::kMaxPayload));
    const std::optional<ClipboardMessage::Message> reread = ClipboardMessage::parse(again);
    check(reread && reread->kind == message->kind && reread->id == message->id && reread->text == message->text);
    return 0;
}
