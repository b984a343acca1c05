/*
 * Builds the JSON text of each input event by joining bytes, and translates Qt's key codes into
 * the names those events carry. Key names pass through jsonString(), since a printable key can
 * itself be a quote or a backslash; button names are fixed words and go in as they are. keyName()
 * tries the keypad, the modifiers, the function keys, the table of named keys and the printable
 * characters in that order, and the first match wins.
 */
#include "InputMessages.h"

#include "KeySide.h"

#include <QKeyEvent>

namespace InputMessages {

namespace {

QByteArray jsonString(const QString &text)
{
    QByteArray out("\"");
    for (const char c : text.toUtf8()) {
        // Plain char may be signed; without the cast, the UTF-8 bytes from 0x80 up would be
        // negative and be taken for control characters below.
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
    case Qt::MiddleButton:
        return "middle";
    case Qt::BackButton:
        return "back";
    case Qt::ForwardButton:
        return "forward";
    default:
        return nullptr;
    }
}

// The keypad's keys that type the same as keys elsewhere, by the name that keeps them apart.
std::optional<QString> keypadName(int qtKey)
{
    // The digit key codes are consecutive, so Key_7 minus Key_0 gives "kp_7".
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return QStringLiteral("kp_%1").arg(qtKey - Qt::Key_0);
    switch (qtKey) {
    case Qt::Key_Period:
    case Qt::Key_Comma: // the decimal key of layouts that write a decimal comma
        return QStringLiteral("kp_decimal");
    case Qt::Key_Slash:
        return QStringLiteral("kp_divide");
    case Qt::Key_Asterisk:
        return QStringLiteral("kp_multiply");
    case Qt::Key_Minus:
        return QStringLiteral("kp_subtract");
    case Qt::Key_Plus:
        return QStringLiteral("kp_add");
    case Qt::Key_Enter:
        return QStringLiteral("kp_enter");
    case Qt::Key_Equal:
        return QStringLiteral("kp_equal");
    default:
        return std::nullopt;
    }
}

// Keys that exist on both sides of the keyboard: the plain name is the left one.
std::optional<QString> modifierName(int qtKey, bool rightHand)
{
    // Adds "_r" for the right-hand key: "shift" becomes "shift_r".
    const auto sided = [rightHand](const char *name) {
        return QString::fromLatin1(name) + (rightHand ? QStringLiteral("_r") : QString());
    };
    switch (qtKey) {
    case Qt::Key_Shift:
        return sided("shift");
    case Qt::Key_Control:
        return sided("ctrl");
    case Qt::Key_Alt:
        return sided("alt");
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return sided("super");
    // This key code already names its side, so `rightHand` is not consulted.
    case Qt::Key_Super_R:
        return QStringLiteral("super_r");
    default:
        return std::nullopt;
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
    // An empty result means there is nothing to send; InputForwarder tests for it before it
    // records a press.
    if (!name)
        return {};
    return QByteArray(down ? "{\"type\":\"mouse_down\"" : "{\"type\":\"mouse_up\"") + ",\"button\":\"" + name + "\"}";
}

QByteArray key(bool down, const QString &name)
{
    return QByteArray(down ? "{\"type\":\"key_down\"" : "{\"type\":\"key_up\"") + ",\"key\":" + jsonString(name) + '}';
}

QByteArray wheel(int right, int up)
{
    return "{\"type\":\"wheel\",\"dx\":" + QByteArray::number(right) + ",\"dy\":" + QByteArray::number(up) + '}';
}

std::optional<QString> keyName(int qtKey, Qt::KeyboardModifiers modifiers, bool rightHand)
{
    // Goes first because the same codes mean other names off the keypad: Key_Enter is "kp_enter"
    // here but "enter" in the table below. A keypad key without a name of its own, such as
    // Key_Home, falls through and is sent as plain "home".
    if (modifiers & Qt::KeypadModifier) {
        if (std::optional<QString> name = keypadName(qtKey))
            return name;
    }
    if (std::optional<QString> name = modifierName(qtKey, rightHand))
        return name;
    // F1 to F24 have consecutive codes, so Key_F12 gives 11 + 1, "f12".
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return QStringLiteral("f%1").arg(qtKey - Qt::Key_F1 + 1);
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
    case Qt::Key_Delete:
        return QStringLiteral("delete");
    case Qt::Key_Home:
        return QStringLiteral("home");
    case Qt::Key_End:
        return QStringLiteral("end");
    case Qt::Key_Insert:
        return QStringLiteral("insert");
    case Qt::Key_PageUp:
        return QStringLiteral("page_up");
    case Qt::Key_PageDown:
        return QStringLiteral("page_down");
    case Qt::Key_Print:
    case Qt::Key_SysReq: // Alt+Print: Alt is sent on its own
        return QStringLiteral("print_screen");
    case Qt::Key_ScrollLock:
        return QStringLiteral("scroll_lock");
    case Qt::Key_Pause:
        return QStringLiteral("pause");
    case Qt::Key_CapsLock:
        return QStringLiteral("caps_lock");
    case Qt::Key_NumLock:
        return QStringLiteral("num_lock");
    case Qt::Key_AltGr:
        return QStringLiteral("altgr");
    case Qt::Key_Menu:
        return QStringLiteral("menu");
    default:
        break;
    }
    // Qt names the printable keys by their code point, letters by the capital; everything from
    // Qt::Key_Escape on is a key of its own.
    if (qtKey > 0x20 && qtKey < Qt::Key_Escape) {
        // Key_A is 0x41 and becomes "a". Shift changes the code for other keys: where Shift+1
        // types "!", the name is "!" and not "1", which is why InputForwarder remembers the name a
        // key was pressed with.
        const char32_t character = QChar::toLower(char32_t(qtKey));
        if (QChar::isPrint(character))
            return QString::fromUcs4(&character, 1);
    }
    // Callers send no event for a key without a name.
    return std::nullopt;
}

std::optional<QString> keyName(const QKeyEvent &event)
{
    // The right-hand test needs the platform's own key code, so it is made here, where the event
    // is still at hand.
    return keyName(event.key(), event.modifiers(), KeySide::isRightHand(event));
}

} // namespace InputMessages
