#pragma once

#include <QByteArray>

#include <optional>

// Messages of the stream that are neither frames nor input events. An empty message is a
// keep-alive. A JSON object whose "type" is "bye" is the host's last message before it closes
// the connection, with the reason; a receiver ignores JSON objects of types it does not know.
namespace ControlMessage {

enum class ByeReason {
    Unknown,   // a reason this side does not know
    AccessOff, // "access_off": the host stopped accepting viewers
    Stopped,   // "stopped": the host stopped sharing
};

QByteArray bye(ByeReason reason);
// The reason when `payload` is a bye; nothing when it is anything else.
std::optional<ByeReason> parseBye(const QByteArray &payload);

} // namespace ControlMessage
