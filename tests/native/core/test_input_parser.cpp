// The input event parser alone: which texts become which events, and which are refused.
#include "InputEvent.h"

#include <QtTest>

using namespace tarvo::input;

Q_DECLARE_METATYPE(EventType)
Q_DECLARE_METATYPE(MouseButton)
Q_DECLARE_METATYPE(NamedKey)

namespace {

// A valid event followed by white space up to the given total length.
QByteArray padded(const char *event, size_t length)
{
    QByteArray json(event);
    json.append(QByteArray(qsizetype(length) - json.size(), ' '));
    return json;
}

// A mouse_move whose object carries `count` keys beyond its own three.
QByteArray manyKeys(int count)
{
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
    void pointerEvents_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<EventType>("type");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<MouseButton>("button");
        QTest::newRow("move") << QByteArray(R"({"type":"mouse_move","x":413,"y":300})") << EventType::MouseMove << 413
                              << 300 << MouseButton::Left;
        QTest::newRow("move negative") << QByteArray(R"({"type":"mouse_move","x":-7,"y":-1})") << EventType::MouseMove
                                       << -7 << -1 << MouseButton::Left;
        QTest::newRow("move with spaces") << QByteArray(" { \"type\" : \"mouse_move\" , \"x\" : 1 , \"y\" : 2 } ")
                                          << EventType::MouseMove << 1 << 2 << MouseButton::Left;
        QTest::newRow("move largest") << QByteArray(R"({"type":"mouse_move","x":2147483647,"y":-2147483648})")
                                      << EventType::MouseMove << 2147483647 << int(-2147483648LL) << MouseButton::Left;
        QTest::newRow("down left") << QByteArray(R"({"type":"mouse_down","button":"left"})") << EventType::MouseDown
                                   << 0 << 0 << MouseButton::Left;
        QTest::newRow("down right") << QByteArray(R"({"type":"mouse_down","button":"right"})") << EventType::MouseDown
                                    << 0 << 0 << MouseButton::Right;
        QTest::newRow("up right") << QByteArray(R"({"type":"mouse_up","button":"right"})") << EventType::MouseUp << 0
                                  << 0 << MouseButton::Right;
        QTest::newRow("button first") << QByteArray(R"({"button":"left","type":"mouse_up"})") << EventType::MouseUp << 0
                                      << 0 << MouseButton::Left;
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
        auto event = parseInputEvent(std::string_view(json.constData(), json.size()));
        QVERIFY(event.has_value());
        QCOMPARE(event->type, type);
        if (type == EventType::MouseMove) {
            QCOMPARE(event->x, x);
            QCOMPARE(event->y, y);
        } else {
            QCOMPARE(event->button, button);
        }
    }

    void keyEvents_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<NamedKey>("named");
        QTest::addColumn<uint>("character");
        const std::pair<const char *, NamedKey> table[] = {
            {"enter", NamedKey::Enter},   {"backspace", NamedKey::Backspace}, {"tab", NamedKey::Tab},
            {"escape", NamedKey::Escape}, {"space", NamedKey::Space},         {"up", NamedKey::Up},
            {"down", NamedKey::Down},     {"left", NamedKey::Left},           {"right", NamedKey::Right},
            {"shift", NamedKey::Shift},   {"ctrl", NamedKey::Ctrl},           {"alt", NamedKey::Alt},
            {"delete", NamedKey::Delete}, {"home", NamedKey::Home},           {"end", NamedKey::End}};
        for (const auto &[name, key] : table)
            QTest::newRow(name) << QByteArray(name) << key << 0u;
        QTest::newRow("letter") << QByteArray("a") << NamedKey::Character << uint('a');
        QTest::newRow("space character") << QByteArray(" ") << NamedKey::Character << uint(' ');
        QTest::newRow("tilde") << QByteArray("~") << NamedKey::Character << uint('~');
        QTest::newRow("quote escaped") << QByteArray("\\\"") << NamedKey::Character << uint('"');
        QTest::newRow("e acute") << QByteArray("\xC3\xA9") << NamedKey::Character << 0xE9u;
        QTest::newRow("e acute escaped") << QByteArray("\\u00e9") << NamedKey::Character << 0xE9u;
        QTest::newRow("y diaeresis") << QByteArray("\xC3\xBF") << NamedKey::Character << 0xFFu;
        QTest::newRow("no-break space") << QByteArray("\xC2\xA0") << NamedKey::Character << 0xA0u;
    }

    void keyEvents()
    {
        QFETCH(QByteArray, key);
        QFETCH(NamedKey, named);
        QFETCH(uint, character);
        for (const char *type : {"key_down", "key_up"}) {
            const QByteArray json = QByteArray("{\"type\":\"") + type + "\",\"key\":\"" + key + "\"}";
            auto event = parseInputEvent(std::string_view(json.constData(), json.size()));
            QVERIFY2(event.has_value(), json.constData());
            QCOMPARE(event->type, qstrcmp(type, "key_down") == 0 ? EventType::KeyDown : EventType::KeyUp);
            QCOMPARE(event->key.named, named);
            QCOMPARE(uint(event->key.character), character);
        }
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not JSON") << QByteArray("type=mouse_move");
        QTest::newRow("truncated") << QByteArray(R"({"type":"mouse_move","x":1,)");
        QTest::newRow("array") << QByteArray(R"([{"type":"mouse_move","x":1,"y":2}])");
        QTest::newRow("string") << QByteArray(R"("mouse_move")");
        QTest::newRow("two objects") << QByteArray(
            R"({"type":"mouse_up","button":"left"}{"type":"mouse_up","button":"left"})");
        QTest::newRow("no type") << QByteArray(R"({"x":1,"y":2})");
        QTest::newRow("type not text") << QByteArray(R"({"type":1,"x":1,"y":2})");
        QTest::newRow("unknown type") << QByteArray(R"({"type":"mouse_wheel","x":1,"y":2})");
        QTest::newRow("type in capitals") << QByteArray(R"({"type":"MOUSE_MOVE","x":1,"y":2})");
        QTest::newRow("missing x") << QByteArray(R"({"type":"mouse_move","y":2})");
        QTest::newRow("missing y") << QByteArray(R"({"type":"mouse_move","x":2})");
        QTest::newRow("x as string") << QByteArray(R"({"type":"mouse_move","x":"1","y":2})");
        QTest::newRow("x as float") << QByteArray(R"({"type":"mouse_move","x":1.5,"y":2})");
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
        QTest::newRow("unknown button") << QByteArray(R"({"type":"mouse_down","button":"middle"})");
        QTest::newRow("button capitalised") << QByteArray(R"({"type":"mouse_down","button":"Left"})");
        QTest::newRow("button as number") << QByteArray(R"({"type":"mouse_down","button":1})");
        QTest::newRow("no button") << QByteArray(R"({"type":"mouse_down"})");
        QTest::newRow("position on button") << QByteArray(R"({"type":"mouse_down","button":"left","x":1})");
        QTest::newRow("key of two characters") << QByteArray(R"({"type":"key_down","key":"ab"})");
        QTest::newRow("empty key") << QByteArray(R"({"type":"key_down","key":""})");
        QTest::newRow("key above U+00FF") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xC4\x80\"}");
        QTest::newRow("key escaped above U+00FF") << QByteArray(R"({"type":"key_down","key":"\u20ac"})");
        QTest::newRow("key emoji") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xF0\x9F\x98\x80\"}");
        QTest::newRow("key control character") << QByteArray(R"({"type":"key_down","key":"\n"})");
        QTest::newRow("key NUL") << QByteArray(R"({"type":"key_down","key":"\u0000"})");
        QTest::newRow("key overlong UTF-8") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xC1\xA1\"}");
        QTest::newRow("key invalid UTF-8") << QByteArray("{\"type\":\"key_down\",\"key\":\"\xE9\"}");
        QTest::newRow("key unknown name") << QByteArray(R"({"type":"key_down","key":"f5"})");
        QTest::newRow("key name capitalised") << QByteArray(R"({"type":"key_down","key":"Enter"})");
        QTest::newRow("key as number") << QByteArray(R"({"type":"key_up","key":7})");
        QTest::newRow("key with extra") << QByteArray(R"({"type":"key_up","key":"a","shift":true})");

        // Hostile shapes: refused at the first key too many, the first nesting or the size.
        QTest::newRow("four keys, extra first") << QByteArray(R"({"z":0,"type":"mouse_move","x":1,"y":2})");
        QTest::newRow("many keys within the size limit") << manyKeys(100);
        QTest::newRow("thousands of keys") << manyKeys(5000);
        QTest::newRow("nested object before the event") << QByteArray(R"({"a":{},"type":"mouse_up","button":"left"})");
        QTest::newRow("nested array as a value") << QByteArray(R"({"type":"mouse_up","button":["left"]})");
        // A nested object as the last member is the one nesting nothing after it would refuse:
        // its members must not count as the event's own.
        QTest::newRow("nested object last, supplies the key") << QByteArray(R"({"type":"key_down","k":{"key":"a"}})");
        QTest::newRow("nested object last, supplies y") << QByteArray(R"({"type":"mouse_move","x":1,"p":{"y":2}})");
        QTest::newRow("nested object last, supplies all") << QByteArray(R"({"e":{"type":"mouse_up","button":"left"}})");
        QTest::newRow("empty object after a whole event")
            << QByteArray(R"({"type":"mouse_up","button":"left","a":{}})");
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("scalar after the object") << QByteArray(R"({"type":"mouse_up","button":"left"} 1)");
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
        std::string json = R"({"type":"mouse_move","y":2,"x":)";
        json.append(100000, '[');
        json.append(100000, ']');
        json.append("}");
        QVERIFY(!parseInputEvent(json).has_value());
    }
};

QTEST_GUILESS_MAIN(TestInputParser)
#include "test_input_parser.moc"
