/*
 * Sorts a viewer's JSON event by its type and picks out the few members the host needs, and writes
 * release events in the same form. classify() never fails: it starts from an Unusable event and
 * fills in what it can read.
 */
#include "InputEvent.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

InputEvent::Kind kindOf(const QString &type)
{
    if (type == QLatin1String("mouse_move"))
        return InputEvent::Kind::Move;
    if (type == QLatin1String("key_down"))
        return InputEvent::Kind::KeyDown;
    if (type == QLatin1String("key_up"))
        return InputEvent::Kind::KeyUp;
    if (type == QLatin1String("mouse_down"))
        return InputEvent::Kind::ButtonDown;
    if (type == QLatin1String("mouse_up"))
        return InputEvent::Kind::ButtonUp;
    return InputEvent::Kind::Other;
}

QString eventText(const char *type, const char *member, const QString &name)
{
    // QJsonObject orders its members by key, so buttonUp("left") gives
    // {"button":"left","type":"mouse_up"}.
    QJsonObject object{{QStringLiteral("type"), QLatin1String(type)}, {QLatin1String(member), name}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

InputEvent InputEvent::classify(const QString &text)
{
    InputEvent event;
    event.text = text;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse gives an empty object, so this lookup yields an undefined value,
    // which the check below turns away.
    const QJsonValue type = document.object().value(QLatin1String("type"));
    if (!document.isObject() || !type.isString())
        return event;
    const QJsonObject object = document.object();
    event.kind = kindOf(type.toString());
    // A missing or non-string name becomes an empty string, and a missing or non-integer
    // coordinate becomes 0.
    if (event.kind == Kind::KeyDown || event.kind == Kind::KeyUp)
        event.name = object.value(QLatin1String("key")).toString();
    else if (event.kind == Kind::ButtonDown || event.kind == Kind::ButtonUp)
        event.name = object.value(QLatin1String("button")).toString();
    else if (event.kind == Kind::Move)
        event.position = QPoint(object.value(QLatin1String("x")).toInt(), object.value(QLatin1String("y")).toInt());
    return event;
}

QString InputEvent::keyUp(const QString &key)
{
    return eventText("key_up", "key", key);
}

QString InputEvent::buttonUp(const QString &button)
{
    return eventText("mouse_up", "button", button);
}
