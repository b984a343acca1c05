#pragma once

#include <QByteArray>

#include <optional>

// Messages of the stream that are neither frames nor input events. An empty message is a
// keep-alive. A JSON object whose "type" is "bye" is the host's last message before it closes
// the connection, with the reason; a receiver ignores JSON objects of types it does not know.
// A viewer's {"type":"quality","level":N} asks the host for a picture quality.
namespace ControlMessage {

// The picture qualities a viewer may ask for: 1 saves bandwidth, 4 is lossless.
inline constexpr int kLowestQuality = 1;
inline constexpr int kDefaultQuality = 2;
inline constexpr int kLosslessQuality = 4;

enum class ByeReason {
    Unknown,   // a reason this side does not know
    AccessOff, // "access_off": the host stopped accepting viewers
    Stopped,   // "stopped": the host stopped sharing
};

QByteArray bye(ByeReason reason);
// The reason when `payload` is a bye; nothing when it is anything else.
std::optional<ByeReason> parseBye(const QByteArray &payload);

QByteArray quality(int level);
// Nothing when `payload` is no quality message; 0 when it is one with no valid level (a
// "level" that is not a whole number from 1 to 4, or members beyond the two), to be ignored.
std::optional<int> parseQuality(const QByteArray &payload);

} // namespace ControlMessage
