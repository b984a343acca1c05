#include "InputMessages.h"

#include <QKeyEvent>

namespace InputMessages {

namespace {

QByteArray jsonString(const QString &text)
{
    QByteArray out("\"");
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

const char *buttonName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return "left";
    case Qt::RightButton:
        return "right";
    default:
        return nullptr;
    }
}

} // namespace

QByteArray mouseMove(QPoint position)
{
    return "{\"type\":\"mouse_move\",\"x\":" + QByteArray::number(position.x())
        + ",\"y\":" + QByteArray::number(position.y()) + '}';
}

QByteArray mouseButton(bool down, Qt::MouseButton button)
{
    const char *name = buttonName(button);
    if (!name)
        return {};
    return QByteArray(down ? "{\"type\":\"mouse_down\"" : "{\"type\":\"mouse_up\"") + ",\"button\":\"" + name + "\"}";
}

QByteArray key(bool down, const QString &name)
{
    return QByteArray(down ? "{\"type\":\"key_down\"" : "{\"type\":\"key_up\"") + ",\"key\":" + jsonString(name) + '}';
}

std::optional<QString> keyName(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("enter");
    case Qt::Key_Backspace:
        return QStringLiteral("backspace");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift+Tab: Shift is sent on its own
        return QStringLiteral("tab");
    case Qt::Key_Escape:
        return QStringLiteral("escape");
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Up:
        return QStringLiteral("up");
    case Qt::Key_Down:
        return QStringLiteral("down");
    case Qt::Key_Left:
        return QStringLiteral("left");
    case Qt::Key_Right:
        return QStringLiteral("right");
    case Qt::Key_Shift:
        return QStringLiteral("shift");
    case Qt::Key_Control:
        return QStringLiteral("ctrl");
    case Qt::Key_Alt:
        return QStringLiteral("alt");
    case Qt::Key_Delete:
        return QStringLiteral("delete");
    case Qt::Key_Home:
        return QStringLiteral("home");
    case Qt::Key_End:
        return QStringLiteral("end");
    default:
        break;
    }
    // Qt names the printable keys by their Latin-1 code point, letters by the capital.
    if (qtKey > 0x20 && qtKey < 0x100)
        return QString(QChar(qtKey).toLower());
    return std::nullopt;
}

std::optional<QString> keyName(const QKeyEvent &event)
{
    return keyName(event.key());
}

} // namespace InputMessages
