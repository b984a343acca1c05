/*
 * Writes and reads two small JSON messages, bye and quality, as compact bytes. Both readers take
 * the payload through PeerMessage::jsonObject, which turns away bytes that do not start with a
 * brace, and then check the type before any other member. A payload of another type therefore
 * gives nothing, and a caller can try one reader after the other.
 */
#include "ControlMessage.h"

#include "PeerMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ControlMessage {

namespace {

QString reasonName(ByeReason reason)
{
    switch (reason) {
    case ByeReason::AccessOff:
        return QStringLiteral("access_off");
    case ByeReason::Stopped:
        return QStringLiteral("stopped");
    case ByeReason::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace

QByteArray bye(ByeReason reason)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("bye")},
                                     {QStringLiteral("reason"), reasonName(reason)}})
        .toJson(QJsonDocument::Compact);
}

std::optional<ByeReason> parseBye(const QByteArray &payload)
{
    const std::optional<QJsonObject> parsed = PeerMessage::jsonObject(payload);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    if (object.value(QStringLiteral("type")).toString() != QStringLiteral("bye"))
        return std::nullopt;
    const QString reason = object.value(QStringLiteral("reason")).toString();
    // Compares with the names bye() writes, so both directions share one spelling. A new reason
    // needs a place in this list as well as in reasonName, or it arrives as Unknown.
    for (ByeReason known : {ByeReason::AccessOff, ByeReason::Stopped})
        if (reason == reasonName(known))
            return known;
    return ByeReason::Unknown;
}

// The level goes out unchecked: quality(7) makes a message that parseQuality reads as 0.
QByteArray quality(int level)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("quality")},
                                     {QStringLiteral("level"), level}})
        .toJson(QJsonDocument::Compact);
}

std::optional<int> parseQuality(const QByteArray &payload)
{
    const std::optional<QJsonObject> parsed = PeerMessage::jsonObject(payload);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    if (object.value(QStringLiteral("type")).toString() != QStringLiteral("quality"))
        return std::nullopt;
    const QJsonValue level = object.value(QStringLiteral("level"));
    const double value = level.toDouble(-1);
    if (object.size() != 2 || !level.isDouble() || value != int(value) || value < kLowestQuality
        || value > kLosslessQuality)
        return 0;
    return int(value);
}

} // namespace ControlMessage
