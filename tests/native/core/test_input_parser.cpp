// The input event parser alone: which texts become which events, and which are refused.
#include "InputEvent.h"

#include <QtTest>

using namespace tarvo::input;

// Feeds JSON texts to parseInputEvent and checks either the event that comes back or that none
// does. Two tables hold accepted pointer and key events with their expected fields, and a third
// holds texts that must yield no value. Qt Test runs each _data slot first, then calls the slot of
// the same name once per row, which fetches the columns by name. The rows share no state, so their
// order does not matter. The enum types are declared as metatypes because the tables store them in
// typed columns.
Q_DECLARE_METATYPE(EventType)
Q_DECLARE_METATYPE(MouseButton)
Q_DECLARE_METATYPE(NamedKey)

namespace {

// A valid event followed by white space up to the given total length.
QByteArray padded(const char *event, size_t length)
{
    // The filler goes after the closing brace, so the text stays valid JSON and its length is the
    // only thing that changes. A length shorter than the event adds nothing, because a negative
    // count gives an empty QByteArray.
    QByteArray json(event);
    json.append(QByteArray(qsizetype(length) - json.size(), ' '));
    return json;
}

// A mouse_move whose object carries `count` keys beyond its own three.
QByteArray manyKeys(int count)
{
    // The text starts as a complete mouse_move without its closing brace. With a count of 0 the
    // result would be a valid event, so only the added keys can cause a refusal. They are numbered
    // k0, k1 and so on, which keeps them distinct and the repeated key rule out of play.
    QByteArray json = R"({"type":"mouse_move","x":1,"y":2)";
    for (int i = 0; i < count; ++i)
        json += ",\"k" + QByteArray::number(i) + "\":0";
    return json + "}";
}

} // namespace

class TestInputParser : public QObject
{
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the addColumn calls, and their types must match
    // the columns exactly.
    void pointerEvents_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<EventType>("type");
        // For wheel rows, x and y carry dx and dy, since the event reports steps in the same two
        // fields. Button rows fill them with 0, which is not compared.
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        // Left is only a filler on move and wheel rows; the button is compared for the other event
        // types alone.
        QTest::addColumn<MouseButton>("button");
        QTest::newRow("move") << QByteArray(R"({"type":"mouse_move","x":413,"y":300})") << EventType::MouseMove << 413
                              << 300 << MouseButton::Left;
        QTest::newRow("move negative") << QByteArray(R"({"type":"mouse_move","x":-7,"y":-1})") << EventType::MouseMove
                                       << -7 << -1 << MouseButton::Left;
        QTest::newRow("move with spaces") << QByteArray(" { \"type\" : \"mouse_move\" , \"x\" : 1 , \"y\" : 2 } ")
                                          << EventType::MouseMove << 1 << 2 << MouseButton::Left;
        // Both ends of the int range must survive unchanged. The LL suffix gives the literal a
        // type wide enough to be negated before the cast, as 2147483648 does not fit an int. One
        // step further, 2147483648, is among the refused rows.
        QTest::newRow("move largest") << QByteArray(R"({"type":"mouse_move","x":2147483647,"y":-2147483648})")
                                      << EventType::MouseMove << 2147483647 << int(-2147483648LL) << MouseButton::Left;
        QTest::newRow("down left") << QByteArray(R"({"type":"mouse_down","button":"left"})") << EventType::MouseDown
                                   << 0 << 0 << MouseButton::Left;
        QTest::newRow("down right") << QByteArray(R"({"type":"mouse_down","button":"right"})") << EventType::MouseDown
                                    << 0 << 0 << MouseButton::Right;
        QTest::newRow("up right") << QByteArray(R"({"type":"mouse_up","button":"right"})") << EventType::MouseUp << 0
                                  << 0 << MouseButton::Right;
        QTest::newRow("down middle") << QByteArray(R"({"type":"mouse_down","button":"middle"})")
                                     << EventType::MouseDown << 0 << 0 << MouseButton::Middle;
        QTest::newRow("up back") << QByteArray(R"({"type":"mouse_up","button":"back"})") << EventType::MouseUp << 0
                                 << 0 << MouseButton::Back;
        QTest::newRow("down forward") << QByteArray(R"({"type":"mouse_down","button":"forward"})")
                                      << EventType::MouseDown << 0 << 0 << MouseButton::Forward;
        QTest::newRow("wheel up") << QByteArray(R"({"type":"wheel","dx":0,"dy":1})") << EventType::Wheel << 0 << 1
                                  << MouseButton::Left;
        QTest::newRow("wheel down and left") << QByteArray(R"({"type":"wheel","dx":-2,"dy":-3})") << EventType::Wheel
                                             << -2 << -3 << MouseButton::Left;
        // Members may come in any order: here the type stands between the two steps, and dy comes
        // before dx.
        QTest::newRow("wheel axes swapped") << QByteArray(R"({"dy":0,"type":"wheel","dx":5})") << EventType::Wheel
                                            << 5 << 0 << MouseButton::Left;
        // The text says 100 while the expectation uses MaxWheelSteps, so this row also pins the
        // constant. A new bound means changing this text and the refused row with 101 steps.
        QTest::newRow("wheel at the step bound")
            << QByteArray(R"({"type":"wheel","dx":-100,"dy":100})") << EventType::Wheel << -MaxWheelSteps
            << MaxWheelSteps << MouseButton::Left;
        QTest::newRow("button first") << QByteArray(R"({"button":"left","type":"mouse_up"})") << EventType::MouseUp << 0
                                      << 0 << MouseButton::Left;
        // The limit is inclusive and counts trailing white space. The same event with one more
        // space is among the refused rows, so the two together fix the exact edge.
        QTest::newRow("padded to exactly the size limit")
            << padded(R"({"type":"mouse_move","x":5,"y":6})", MaxEventBytes) << EventType::MouseMove << 5 << 6
            << MouseButton::Left;
    }

    void pointerEvents()
    {
        QFETCH(QByteArray, json);
        QFETCH(EventType, type);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(MouseButton, button);
        // The view is given its length explicitly, so the parser sees exactly the bytes of the row
        // and nothing depends on a terminating zero.
        auto event = parseInputEvent(std::string_view(json.constData(), json.size()));
        // A failed QVERIFY returns from the slot, so the event is never dereferenced when it is
        // empty.
        QVERIFY(event.has_value());
        QCOMPARE(event->type, type);
        // Only the fields that belong to the event type are compared; what the others hold is left
        // open.
        if (type == EventType::MouseMove || type == EventType::Wheel) {
            QCOMPARE(event->x, x);
            QCOMPARE(event->y, y);
        } else {
            QCOMPARE(event->button, button);
        }
    }

    // The key column holds what goes between the JSON quotes, so a character that JSON requires to
    // be escaped must already be escaped here.
    void keyEvents_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<NamedKey>("named");
        // The expected Unicode code point for a Character row, and 0 for a key known by name.
        QTest::addColumn<uint>("character");
        // The number of a function key or keypad digit, and 0 for keys without one. As kp_0 also
        // gives 0, only the named value tells it from an unnumbered key.
        QTest::addColumn<int>("number");
        const std::pair<const char *, NamedKey> table[] = {
            {"enter", NamedKey::Enter},   {"backspace", NamedKey::Backspace}, {"tab", NamedKey::Tab},
            {"escape", NamedKey::Escape}, {"space", NamedKey::Space},         {"up", NamedKey::Up},
            {"down", NamedKey::Down},     {"left", NamedKey::Left},           {"right", NamedKey::Right},
            {"shift", NamedKey::Shift},   {"ctrl", NamedKey::Ctrl},           {"alt", NamedKey::Alt},
            {"delete", NamedKey::Delete}, {"home", NamedKey::Home},           {"end", NamedKey::End},
            {"insert", NamedKey::Insert}, {"page_up", NamedKey::PageUp},      {"page_down", NamedKey::PageDown},
            {"print_screen", NamedKey::PrintScreen}, {"scroll_lock", NamedKey::ScrollLock},
            {"pause", NamedKey::Pause},   {"caps_lock", NamedKey::CapsLock},  {"num_lock", NamedKey::NumLock},
            {"shift_r", NamedKey::ShiftRight}, {"ctrl_r", NamedKey::CtrlRight}, {"alt_r", NamedKey::AltRight},
            {"altgr", NamedKey::AltGr},   {"super", NamedKey::Super},         {"super_r", NamedKey::SuperRight},
            {"menu", NamedKey::Menu},     {"kp_decimal", NamedKey::KeypadDecimal},
            {"kp_divide", NamedKey::KeypadDivide}, {"kp_multiply", NamedKey::KeypadMultiply},
            {"kp_subtract", NamedKey::KeypadSubtract}, {"kp_add", NamedKey::KeypadAdd},
            {"kp_enter", NamedKey::KeypadEnter}, {"kp_equal", NamedKey::KeypadEqual}};
        // The JSON name doubles as the row name, so a failure names the key that broke.
        for (const auto &[name, key] : table)
            QTest::newRow(name) << QByteArray(name) << key << 0u << 0;
        QTest::newRow("f1") << QByteArray("f1") << NamedKey::Function << 0u << 1;
        QTest::newRow("f5") << QByteArray("f5") << NamedKey::Function << 0u << 5;
        // f1 and f24 are the two ends of the accepted range; f0 and f25 are refused below.
        QTest::newRow("f24") << QByteArray("f24") << NamedKey::Function << 0u << 24;
        QTest::newRow("kp_0") << QByteArray("kp_0") << NamedKey::KeypadDigit << 0u << 0;
        QTest::newRow("kp_9") << QByteArray("kp_9") << NamedKey::KeypadDigit << 0u << 9;
        // A lone letter stays a letter, even the first one of a numbered key's name.
        QTest::newRow("letter f") << QByteArray("f") << NamedKey::Character << uint('f') << 0;
        QTest::newRow("letter") << QByteArray("a") << NamedKey::Character << uint('a') << 0;
        // A literal space is a character, while the word "space" in the table above is the named
        // key. The two must not be merged.
        QTest::newRow("space character") << QByteArray(" ") << NamedKey::Character << uint(' ') << 0;
        QTest::newRow("tilde") << QByteArray("~") << NamedKey::Character << uint('~') << 0;
        // The C++ literal yields a backslash and a quote, which JSON decodes to a single quote. A
        // bare quote would end the key string early.
        QTest::newRow("quote escaped") << QByteArray("\\\"") << NamedKey::Character << uint('"') << 0;
        // Raw UTF-8 is decoded to a code point: C3 A9 gives 0x03 shifted by 6 plus 0x29, which is
        // 0xE9. The next row reaches the same value through a JSON escape.
        QTest::newRow("e acute") << QByteArray("\xC3\xA9") << NamedKey::Character << 0xE9u << 0;
        QTest::newRow("e acute escaped") << QByteArray("\\u00e9") << NamedKey::Character << 0xE9u << 0;
        QTest::newRow("y diaeresis") << QByteArray("\xC3\xBF") << NamedKey::Character << 0xFFu << 0;
        // 0xA0 is the first code point after the C1 controls, which are refused (see 0x85 below).
        QTest::newRow("no-break space") << QByteArray("\xC2\xA0") << NamedKey::Character << 0xA0u << 0;
        // Characters beyond Latin-1: the host types them on a borrowed key when its layout lacks them.
        QTest::newRow("A with macron") << QByteArray("\xC4\x80") << NamedKey::Character << 0x100u << 0;
        QTest::newRow("euro escaped") << QByteArray("\\u20ac") << NamedKey::Character << 0x20ACu << 0;
        QTest::newRow("cyrillic zhe") << QByteArray("\xD0\xB6") << NamedKey::Character << 0x436u << 0;
        QTest::newRow("han character") << QByteArray("\xE4\xB8\xAD") << NamedKey::Character << 0x4E2Du << 0;
        // Four bytes that make one code point above 0xFFFF. It counts as a single character, so
        // the field must be wider than 16 bits.
        QTest::newRow("emoji") << QByteArray("\xF0\x9F\x98\x80") << NamedKey::Character << 0x1F600u << 0;
    }

    void keyEvents()
    {
        QFETCH(QByteArray, key);
        QFETCH(NamedKey, named);
        QFETCH(uint, character);
        QFETCH(int, number);
        // Every key is tried both pressed and released, since a key accepted only on the way down
        // could never be let go.
        for (const char *type : {"key_down", "key_up"}) {
            const QByteArray json = QByteArray("{\"type\":\"") + type + "\",\"key\":\"" + key + "\"}";
            auto event = parseInputEvent(std::string_view(json.constData(), json.size()));
            QVERIFY2(event.has_value(), json.constData());
            QCOMPARE(event->type, qstrcmp(type, "key_down") == 0 ? EventType::KeyDown : EventType::KeyUp);
            QCOMPARE(event->key.named, named);
            // QCOMPARE needs both sides to have the same type, hence the cast to the column's
            // uint.
            QCOMPARE(uint(event->key.character), character);
            QCOMPARE(event->key.number, number);
        }
    }

    // The test sees only that a text is refused, not why. A new row should therefore break a
    // single rule, or it may pass for another reason than the one in its name.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not JSON") << QByteArray("type=mouse_move");
        QTest::newRow("truncated") << QByteArray(R"({"type":"mouse_move","x":1,)");
        QTest::newRow("array") << QByteArray(R"([{"type":"mouse_move","x":1,"y":2}])");
        QTest::newRow("string") << QByteArray(R"("mouse_move")");
        // Each half is a valid event by itself, so a parser that stopped after the first object
        // would wrongly accept this.
        QTest::newRow("two objects") << QByteArray(
            R"({"type":"mouse_up","button":"left"}{"type":"mouse_up","button":"left"})");
        QTest::newRow("no type") << QByteArray(R"({"x":1,"y":2})");
        QTest::newRow("type not text") << QByteArray(R"({"type":1,"x":1,"y":2})");
        QTest::newRow("unknown type") << QByteArray(R"({"type":"mouse_wheel","x":1,"y":2})");
        QTest::newRow("wheel of no steps") << QByteArray(R"({"type":"wheel","dx":0,"dy":0})");
        QTest::newRow("wheel past the step bound") << QByteArray(R"({"type":"wheel","dx":0,"dy":101})");
        // The lowest int has no positive counterpart, so a bound check that takes the absolute
        // value first would overflow here.
        QTest::newRow("wheel far past the step bound") << QByteArray(R"({"type":"wheel","dx":-2147483648,"dy":0})");
        QTest::newRow("wheel missing dx") << QByteArray(R"({"type":"wheel","dy":1})");
        QTest::newRow("wheel with x and y") << QByteArray(R"({"type":"wheel","x":1,"y":2})");
        QTest::newRow("wheel steps as float") << QByteArray(R"({"type":"wheel","dx":0,"dy":0.5})");
        QTest::newRow("wheel steps as text") << QByteArray(R"({"type":"wheel","dx":"0","dy":1})");
        QTest::newRow("wheel with extra") << QByteArray(R"({"type":"wheel","dx":0,"dy":1,"x":3})");
        QTest::newRow("type in capitals") << QByteArray(R"({"type":"MOUSE_MOVE","x":1,"y":2})");
        QTest::newRow("missing x") << QByteArray(R"({"type":"mouse_move","y":2})");
        QTest::newRow("missing y") << QByteArray(R"({"type":"mouse_move","x":2})");
        QTest::newRow("x as string") << QByteArray(R"({"type":"mouse_move","x":"1","y":2})");
        QTest::newRow("x as float") << QByteArray(R"({"type":"mouse_move","x":1.5,"y":2})");
        // The value is whole, but the notation is not that of an integer; 1e3 in the next row is
        // refused likewise.
        QTest::newRow("x as whole float") << QByteArray(R"({"type":"mouse_move","x":1.0,"y":2})");
        QTest::newRow("x as exponent") << QByteArray(R"({"type":"mouse_move","x":1e3,"y":2})");
        QTest::newRow("x null") << QByteArray(R"({"type":"mouse_move","x":null,"y":2})");
        QTest::newRow("x beyond int") << QByteArray(R"({"type":"mouse_move","x":2147483648,"y":2})");
        QTest::newRow("y far beyond") << QByteArray(R"({"type":"mouse_move","x":1,"y":-99999999999999999999})");
        QTest::newRow("extra nesting") << QByteArray(R"({"type":"mouse_move","x":{"x":1},"y":2})");
        QTest::newRow("x in array") << QByteArray(R"({"type":"mouse_move","x":[1],"y":2})");
        QTest::newRow("extra key") << QByteArray(R"({"type":"mouse_move","x":1,"y":2,"z":3})");
        QTest::newRow("button on move") << QByteArray(R"({"type":"mouse_move","x":1,"y":2,"button":"left"})");
        QTest::newRow("repeated x") << QByteArray(R"({"type":"mouse_move","x":1,"y":2,"x":3})");
        QTest::newRow("repeated type") << QByteArray(R"({"type":"mouse_up","button":"left","type":"mouse_down"})");
        QTest::newRow("unknown button") << QByteArray(R"({"type":"mouse_down","button":"button4"})");
        QTest::newRow("button capitalised") << QByteArray(R"({"type":"mouse_down","button":"Left"})");
        QTest::newRow("button as number") << QByteArray(R"({"type":"mouse_down","button":1})");
        QTest::newRow("no button") << QByteArray(R"({"type":"mouse_down"})");
        QTest::newRow("position on button") << QByteArray(R"({"type":"mouse_down","button":"left","x":1})");
        QTest::newRow("key of two characters") << QByteArray(R"({"type":"key_down","key":"ab"})");
        QTest::newRow("empty key") << QByteArray(R"({"type":"key_down","key":""})");
        QTest::newRow("key of two characters beyond Latin-1")
            << QByteArray("{\"type\":\"key_down\",\"key\":\"\xE4\xB8\xAD\xE6\x96\x87\"}");
        // In a raw string the backslash reaches the parser, so this checks the code point after
        // JSON has decoded the escape.
        QTest::newRow("key C1 control") << QByteArray(R"({"type":"key_down","key":"\u0085"})");
        QTest::newRow("key lone surrogate escaped") << QByteArray(R"({"type":"key_down","key":"\ud800"})");
        QTest::newRow("key non-character") << QByteArray(R"({"type":"key_down","key":"\uffff"})");
        // E0 81 A1 spells 0x61, the letter a, in three bytes instead of one. C1 A1 further down
        // does the same in two.
        QTest::newRow("key overlong three bytes") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xE0\x81\xA1\"}");
        // ED A0 80 decodes to 0xD800, the same surrogate as in the escaped row above, but written
        // as raw bytes.
        QTest::newRow("key encoded surrogate") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xED\xA0\x80\"}");
        QTest::newRow("key control character") << QByteArray(R"({"type":"key_down","key":"\n"})");
        QTest::newRow("key NUL") << QByteArray(R"({"type":"key_down","key":"\u0000"})");
        QTest::newRow("key overlong UTF-8") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xC1\xA1\"}");
        // E9 announces a three-byte sequence, but the closing quote follows instead of a
        // continuation byte.
        QTest::newRow("key invalid UTF-8") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xE9\"}");
        QTest::newRow("key unknown name") << QByteArray(R"({"type":"key_down","key":"hyper"})");
        QTest::newRow("key f0") << QByteArray(R"({"type":"key_down","key":"f0"})");
        QTest::newRow("key f25") << QByteArray(R"({"type":"key_down","key":"f25"})");
        QTest::newRow("key f05") << QByteArray(R"({"type":"key_down","key":"f05"})");
        // Number conversions often accept a sign, so the text after the f has to be checked for
        // digits alone.
        QTest::newRow("key f1 with sign") << QByteArray(R"({"type":"key_down","key":"f+1"})");
        QTest::newRow("key kp_10") << QByteArray(R"({"type":"key_down","key":"kp_10"})");
        QTest::newRow("key kp_ alone") << QByteArray(R"({"type":"key_down","key":"kp_"})");
        QTest::newRow("key F5 capitalised") << QByteArray(R"({"type":"key_down","key":"F5"})");
        QTest::newRow("key name capitalised") << QByteArray(R"({"type":"key_down","key":"Enter"})");
        QTest::newRow("key as number") << QByteArray(R"({"type":"key_up","key":7})");
        QTest::newRow("key with extra") << QByteArray(R"({"type":"key_up","key":"a","shift":true})");

        // Hostile shapes: refused at the first key too many, the first nesting or the size.
        QTest::newRow("four keys, extra first") << QByteArray(R"({"z":0,"type":"mouse_move","x":1,"y":2})");
        // These 100 extra keys make 823 bytes, so the keys and not the length must cause the
        // refusal. With 5000 keys the text grows to 48923 bytes.
        QTest::newRow("many keys within the size limit") << manyKeys(100);
        QTest::newRow("thousands of keys") << manyKeys(5000);
        QTest::newRow("nested object before the event") << QByteArray(R"({"a":{},"type":"mouse_up","button":"left"})");
        QTest::newRow("nested array as a value") << QByteArray(R"({"type":"mouse_up","button":["left"]})");
        // A nested object as the last member is the one nesting nothing after it would refuse:
        // its members must not count as the event's own.
        QTest::newRow("nested object last, supplies the key") << QByteArray(R"({"type":"key_down","k":{"key":"a"}})");
        // If the inner y were taken for the event's own, type, x and y would all be present and
        // the move would look complete.
        QTest::newRow("nested object last, supplies y") << QByteArray(R"({"type":"mouse_move","x":1,"p":{"y":2}})");
        QTest::newRow("nested object last, supplies all") << QByteArray(R"({"e":{"type":"mouse_up","button":"left"}})");
        QTest::newRow("empty object after a whole event")
            << QByteArray(R"({"type":"mouse_up","button":"left","a":{}})");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("scalar after the object") << QByteArray(R"({"type":"mouse_up","button":"left"} 1)");
        // Two members are as many as a whole button event has, so counting keys is not enough to
        // catch this one.
        QTest::newRow("key said twice, same value") << QByteArray(R"({"type":"mouse_up","type":"mouse_up"})");
        QTest::newRow("valid event one byte over the size limit")
            << padded(R"({"type":"mouse_move","x":5,"y":6})", MaxEventBytes + 1);
        QTest::newRow("valid key event far over the size limit")
            << padded(R"({"type":"key_down","key":"a"})", 64 * 1024);
    }

    void refused()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!parseInputEvent(std::string_view(json.constData(), json.size())).has_value());
    }

    void deepNestingIsRefusedWithoutHarm()
    {
        // x is put last so that the brackets become its value. They are balanced, 100000 each way,
        // so the text is well-formed JSON and its depth is what sets it apart.
        std::string json = R"({"type":"mouse_move","y":2,"x":)";
        json.append(100000, '[');
        json.append(100000, ']');
        json.append("}");
        // Besides the missing value, the test checks that the call returns at all: a parser that
        // recursed once per bracket could run out of stack and take the whole test program down.
        QVERIFY(!parseInputEvent(json).has_value());
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInputParser)
#include "test_input_parser.moc"
