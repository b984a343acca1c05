// Input injection through the real core library on a private Xvfb: events must reach a real
// window, pointer positions must land where the viewer meant them.
// Qt first: the X headers define macros (None, Bool, Status) that Qt's own headers use.
#include <QtTest>

#include "CoreCalls.h"
#include "XTestScreen.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

// Sends JSON events through tarvo_send_input and checks that a real X window receives them and
// that the pointer lands where it should. A test starts with the focus set and the queue emptied
// by init(), sends its events, then reads back the pointer or waits for the X event and compares
// its button or keycode. Keys are checked by looking up the keycode that arrived in the current
// layout. Characters the layout lacks travel on borrowed keycodes, which keep their character
// after the release, are reused, and are cleared at shutdown. The core and the layout are shared,
// so a test that shuts the core down must init it again.
class TestCoreInput : public QObject
{
    Q_OBJECT

private:
    XTestScreen m_screen;

    bool isLargeScreen() const { return static_cast<long long>(m_screen.width()) * m_screen.height() > 2097152; }

    // A valid event followed by white space up to the given total length.
    static QByteArray padded(const char *event, int length)
    {
        // The length must be at least that of the event, since the difference becomes the count of
        // spaces. The 35 byte move to (91, 92) padded to 1024 gets 989 of them; the closing zero
        // byte is not counted.
        QByteArray json(event);
        return json.append(QByteArray(length - json.size(), ' '));
    }

    // The key is pasted in without JSON escaping, so a quote or a backslash in it would break the
    // event. Other characters go in as raw UTF-8.
    static QByteArray keyEvent(const char *type, const QByteArray &key)
    {
        return QByteArray("{\"type\":\"") + type + "\",\"key\":\"" + key + "\"}";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_screen.isOpen());
        QCOMPARE(tarvo_init(kCoreConfig), 0);
    }

    void cleanupTestCase() { tarvo_shutdown(); }

    void init()
    {
        // QtTest calls init() before each data row as well. Without the emptied queue, a wait
        // could be satisfied by an event left from an earlier row.
        m_screen.focus();
        m_screen.dropEvents();
    }

    void mouseMoveMovesThePointer_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("inside") << QByteArray(R"({"type":"mouse_move","x":413,"y":300})") << 413 << 300;
        QTest::newRow("origin") << QByteArray(R"({"type":"mouse_move","x":0,"y":0})") << 0 << 0;
        // Each axis is clamped by itself: x goes to 0 while y keeps its 10.
        QTest::newRow("left of the screen") << QByteArray(R"({"type":"mouse_move","x":-50,"y":10})") << 0 << 10;
        QTest::newRow("past the corner") << QByteArray(R"({"type":"mouse_move","x":5000,"y":5000})") << -1 << -1;
        QTest::newRow("keys in other order") << QByteArray(R"({"y":77,"x":66,"type":"mouse_move"})") << 66 << 77;
        // An event of 1024 bytes is still accepted; malformedEventsAreIgnored_data has a valid
        // move of 1025 bytes, which must be refused.
        QTest::newRow("padded to 1 KiB") << padded(R"({"type":"mouse_move","x":91,"y":92})", 1024) << 91 << 92;
    }

    void mouseMoveMovesThePointer()
    {
        if (isLargeScreen())
            QSKIP("positions here are screen pixels; the large screen has its own test");
        QFETCH(QByteArray, event);
        QFETCH(int, x);
        QFETCH(int, y);
        if (x < 0) { // -1: the last pixel
            x = m_screen.width() - 1;
            y = m_screen.height() - 1;
        }
        // No row expects (1, 1), so an event that is accepted but moves nothing cannot pass.
        m_screen.warpPointer(1, 1);
        QCOMPARE(tarvo_send_input(event.constData()), 0);
        int px = -1, py = -1;
        m_screen.pointerPosition(px, py);
        QCOMPARE(px, x);
        QCOMPARE(py, y);
    }

    void pointerScalesBackOnLargeScreen()
    {
        if (!isLargeScreen())
            QSKIP("needs a screen above 2,097,152 pixels (TARVO_XVFB_SCREEN)");
        // The frames' size is the picture the viewer clicks on.
        QCOMPARE(tarvo_capture_start(0, 0, 0), 0);
        const Picture picture = decode(nextFrame());
        // Stopped before the moves are sent: the scaling back to screen pixels must hold without a
        // running capture.
        tarvo_capture_stop();
        QVERIFY(!picture.rgba.empty());
        QVERIFY(picture.width < m_screen.width());
        const struct
        {
            int x, y;
        } points[] = {{0, 0},
                      {picture.width / 2, picture.height / 3},
                      {picture.width - 1, picture.height - 1},
                      {picture.width * 3, 5}};
        for (const auto &point : points) {
            const QByteArray event =
                QString(R"({"type":"mouse_move","x":%1,"y":%2})").arg(point.x).arg(point.y).toUtf8();
            QCOMPARE(tarvo_send_input(event.constData()), 0);
            int px = -1, py = -1;
            m_screen.pointerPosition(px, py);
            // The expected position is the point times screen size over picture size, rounded down
            // and held inside the screen. With a 2560 wide screen and a 1930 wide picture, 965
            // becomes 1280, the last column 1929 becomes 2558, and three picture widths, 5790,
            // would be 7680 and end at 2559.
            const int wantX = std::min<long long>(m_screen.width() - 1,
                                                  1LL * point.x * m_screen.width() / picture.width);
            const int wantY = std::min<long long>(m_screen.height() - 1,
                                                  1LL * point.y * m_screen.height() / picture.height);
            // One pixel of leeway on each axis leaves room for a different rounding in the core.
            QVERIFY2(std::abs(px - wantX) <= 1 && std::abs(py - wantY) <= 1,
                     qPrintable(QString("(%1,%2) landed at (%3,%4), wanted (%5,%6)")
                                    .arg(point.x)
                                    .arg(point.y)
                                    .arg(px)
                                    .arg(py)
                                    .arg(wantX)
                                    .arg(wantY)));
        }
    }

    void buttonsReachTheWindow_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<unsigned>("button");
        QTest::newRow("left") << QByteArray("left") << unsigned(Button1);
        QTest::newRow("right") << QByteArray("right") << unsigned(Button3);
        QTest::newRow("middle") << QByteArray("middle") << unsigned(Button2);
        // X uses buttons 4 to 7 for the wheel, so the two side buttons come after them as 8 and 9.
        QTest::newRow("back") << QByteArray("back") << 8u;
        QTest::newRow("forward") << QByteArray("forward") << 9u;
    }

    void buttonsReachTheWindow()
    {
        QFETCH(QByteArray, name);
        QFETCH(unsigned, button);
        // A button event goes to the window under the pointer, not to the one with the focus, so
        // the pointer is placed first.
        QCOMPARE(tarvo_send_input(R"({"type":"mouse_move","x":200,"y":150})"), 0);
        QCOMPARE(tarvo_send_input(("{\"type\":\"mouse_down\",\"button\":\"" + name + "\"}").constData()), 0);
        XEvent event;
        QVERIFY(m_screen.waitForEvent(ButtonPress, event));
        QCOMPARE(event.xbutton.button, button);
        QCOMPARE(tarvo_send_input(("{\"type\":\"mouse_up\",\"button\":\"" + name + "\"}").constData()), 0);
        QVERIFY(m_screen.waitForEvent(ButtonRelease, event));
        QCOMPARE(event.xbutton.button, button);
    }

    void keysReachTheWindow_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<qulonglong>("keysym");
        QTest::newRow("enter") << QByteArray("enter") << qulonglong(XK_Return);
        QTest::newRow("backspace") << QByteArray("backspace") << qulonglong(XK_BackSpace);
        QTest::newRow("escape") << QByteArray("escape") << qulonglong(XK_Escape);
        QTest::newRow("left arrow") << QByteArray("left") << qulonglong(XK_Left);
        QTest::newRow("home") << QByteArray("home") << qulonglong(XK_Home);
        QTest::newRow("shift") << QByteArray("shift") << qulonglong(XK_Shift_L);
        QTest::newRow("ctrl") << QByteArray("ctrl") << qulonglong(XK_Control_L);
        QTest::newRow("letter") << QByteArray("a") << qulonglong(XK_a);
        QTest::newRow("digit") << QByteArray("7") << qulonglong(XK_7);
        QTest::newRow("e acute") << QByteArray("\xC3\xA9") << qulonglong(XK_eacute);
        QTest::newRow("section sign") << QByteArray("\xC2\xA7") << qulonglong(XK_section);
        QTest::newRow("insert") << QByteArray("insert") << qulonglong(XK_Insert);
        QTest::newRow("page up") << QByteArray("page_up") << qulonglong(XK_Prior);
        QTest::newRow("page down") << QByteArray("page_down") << qulonglong(XK_Next);
        QTest::newRow("f1") << QByteArray("f1") << qulonglong(XK_F1);
        QTest::newRow("f5") << QByteArray("f5") << qulonglong(XK_F5);
        QTest::newRow("f12") << QByteArray("f12") << qulonglong(XK_F12);
        QTest::newRow("f24") << QByteArray("f24") << qulonglong(XK_F24);
        QTest::newRow("right shift") << QByteArray("shift_r") << qulonglong(XK_Shift_R);
        QTest::newRow("right ctrl") << QByteArray("ctrl_r") << qulonglong(XK_Control_R);
        QTest::newRow("right alt") << QByteArray("alt_r") << qulonglong(XK_Alt_R);
        QTest::newRow("super") << QByteArray("super") << qulonglong(XK_Super_L);
        QTest::newRow("menu") << QByteArray("menu") << qulonglong(XK_Menu);
        QTest::newRow("keypad add") << QByteArray("kp_add") << qulonglong(XK_KP_Add);
        QTest::newRow("keypad enter") << QByteArray("kp_enter") << qulonglong(XK_KP_Enter);
        QTest::newRow("keypad 5") << QByteArray("kp_5") << qulonglong(XK_KP_5);
        QTest::newRow("keypad decimal") << QByteArray("kp_decimal") << qulonglong(XK_KP_Decimal);
        // These expect the Unicode form of a keysym, 0x1000000 plus the code point: U+0436 gives
        // 0x1000436 and U+4E2D gives 0x1004E2D.
        QTest::newRow("cyrillic, borrowed") << QByteArray("\xD0\xB6") << qulonglong(0x1000436);
        QTest::newRow("han, borrowed") << QByteArray("\xE4\xB8\xAD") << qulonglong(0x1004E2D);
    }

    // Every step is one click of the axis's button, up 4, down 5, left 6, right 7.
    void wheelStepsAreButtonClicks_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QList<unsigned>>("buttons");
        QTest::newRow("one up") << QByteArray(R"({"type":"wheel","dx":0,"dy":1})") << QList<unsigned>{4};
        QTest::newRow("two down") << QByteArray(R"({"type":"wheel","dx":0,"dy":-2})") << QList<unsigned>{5, 5};
        QTest::newRow("one left") << QByteArray(R"({"type":"wheel","dx":-1,"dy":0})") << QList<unsigned>{6};
        QTest::newRow("one right") << QByteArray(R"({"type":"wheel","dx":1,"dy":0})") << QList<unsigned>{7};
        // The vertical click is expected before the horizontal one, as the test checks the buttons
        // in list order.
        QTest::newRow("up and right") << QByteArray(R"({"type":"wheel","dx":1,"dy":1})") << QList<unsigned>{4, 7};
    }

    void wheelStepsAreButtonClicks()
    {
        QFETCH(QByteArray, event);
        QFETCH(QList<unsigned>, buttons);
        QCOMPARE(tarvo_send_input(R"({"type":"mouse_move","x":200,"y":150})"), 0);
        QCOMPARE(tarvo_send_input(event.constData()), 0);
        for (unsigned button : buttons) {
            XEvent received;
            QVERIFY(m_screen.waitForEvent(ButtonPress, received));
            QCOMPARE(received.xbutton.button, button);
            QVERIFY(m_screen.waitForEvent(ButtonRelease, received));
            QCOMPARE(received.xbutton.button, button);
        }
    }

    void keysReachTheWindow()
    {
        QFETCH(QByteArray, key);
        QFETCH(qulonglong, keysym);
        Display *display = m_screen.display();
        QCOMPARE(tarvo_send_input(keyEvent("key_down", key).constData()), 0);
        XEvent event;
        QVERIFY(m_screen.waitForEvent(KeyPress, event));
        const KeyCode pressed = static_cast<KeyCode>(event.xkey.keycode);
        // The key as the layout has it at the moment of the press (a borrowed key included).
        QCOMPARE(qulonglong(XkbKeycodeToKeysym(display, pressed, 0, 0)), keysym);
        QCOMPARE(tarvo_send_input(keyEvent("key_up", key).constData()), 0);
        QVERIFY(m_screen.waitForEvent(KeyRelease, event));
        // The release must carry the keycode of the press; with another one the window would see
        // the first key as still held down.
        QCOMPARE(static_cast<KeyCode>(event.xkey.keycode), pressed);
    }

    // Types a character the layout lacks and returns the keycode it arrived on.
    KeyCode typeBorrowed(const QByteArray &utf8)
    {
        // Both events are sent before either is read, so the caller looks at the layout only after
        // the release. 0 reports a failure and cannot be mistaken for a key, because X keycodes
        // start at 8.
        if (tarvo_send_input(keyEvent("key_down", utf8).constData()) != 0
            || tarvo_send_input(keyEvent("key_up", utf8).constData()) != 0)
            return 0;
        XEvent event;
        if (!m_screen.waitForEvent(KeyPress, event) || !m_screen.waitForEvent(KeyRelease, event))
            return 0;
        // By now the release has overwritten the press in this variable.
        return static_cast<KeyCode>(event.xkey.keycode);
    }

    // A client that reads the layout only when it gets to the key event, after the release
    // has been sent, must still find the character on the key.
    void borrowedKeyKeepsItsCharacterAfterRelease()
    {
        Display *display = m_screen.display();
        // XKeysymToKeycode gives 0 when no key carries the symbol; only then does the core have to
        // borrow a keycode.
        if (XKeysymToKeycode(display, XK_ntilde) != 0)
            QSKIP("this layout has a key for n tilde");
        const KeyCode keycode = typeBorrowed("\xC3\xB1");
        QVERIFY(keycode != 0);
        m_screen.dropEvents();
        QCOMPARE(XkbKeycodeToKeysym(display, keycode, 0, 0), KeySym(XK_ntilde));
    }

    // Many different characters recycle a few keycodes, and each still arrives as itself.
    void borrowedKeycodesAreRecycled()
    {
        Display *display = m_screen.display();
        QSet<KeyCode> used;
        const int count = 24;
        for (int i = 0; i < count; ++i) {
            // Runs from U+00E0 to U+00F7, the last one being the division sign. Latin-1 keysyms
            // equal their code points, so the character itself serves as the expected keysym
            // below.
            const char32_t character = U'\u00E0' + char32_t(i); // small letters with accents, and a sign
            const QByteArray utf8 = QString::fromUcs4(&character, 1).toUtf8();
            const KeyCode keycode = typeBorrowed(utf8);
            QVERIFY2(keycode != 0, utf8.constData());
            m_screen.dropEvents();
            // Looked up before the next character is typed, since that one may take over this
            // keycode.
            QCOMPARE(XkbKeycodeToKeysym(display, keycode, 0, 0), KeySym(character));
            used.insert(keycode);
        }
        // Fewer than 24 different keycodes means that at least one served twice; how many the core
        // borrows is left open.
        QVERIFY2(used.size() < count, "every character took a keycode of its own");
    }

    void borrowedKeysAreGivenBackAtShutdown()
    {
        Display *display = m_screen.display();
        if (XKeysymToKeycode(display, XK_ydiaeresis) != 0)
            QSKIP("this layout has a key for y diaeresis");
        const KeyCode keycode = typeBorrowed("\xC3\xBF");
        QVERIFY(keycode != 0);
        // The core has been initialised once at this point, so this shutdown releases its last
        // user, and the borrowed keycode must read NoSymbol afterwards.
        tarvo_shutdown();
        m_screen.dropEvents();
        QCOMPARE(XkbKeycodeToKeysym(display, keycode, 0, 0), KeySym(NoSymbol));
        // The tests that follow need the core again, and cleanupTestCase makes the shutdown that
        // matches this init.
        QCOMPARE(tarvo_init(kCoreConfig), 0);
    }

    void shiftedKeysAreDistinct()
    {
        // Shift and a together arrive as two keys, the letter unshifted, as a viewer sends them.
        QCOMPARE(tarvo_send_input(keyEvent("key_down", "shift").constData()), 0);
        QCOMPARE(tarvo_send_input(keyEvent("key_down", "a").constData()), 0);
        XEvent event;
        QVERIFY(m_screen.waitForEvent(KeyPress, event));
        // The first press is Shift's own and is overwritten here by the letter's. X reports the
        // modifiers as they were just before an event, so ShiftMask can be expected only on this
        // second press.
        QVERIFY(m_screen.waitForEvent(KeyPress, event));
        QVERIFY(event.xkey.state & ShiftMask);
        // Level 0 leaves Shift out of the lookup, so the key must read as a plain a.
        QCOMPARE(XkbKeycodeToKeysym(m_screen.display(), static_cast<KeyCode>(event.xkey.keycode), 0, 0), KeySym(XK_a));
        QCOMPARE(tarvo_send_input(keyEvent("key_up", "a").constData()), 0);
        QCOMPARE(tarvo_send_input(keyEvent("key_up", "shift").constData()), 0);
        QVERIFY(m_screen.waitForEvent(KeyRelease, event));
        // The releases arrive in the order they were sent, so the event kept is Shift's.
        QVERIFY(m_screen.waitForEvent(KeyRelease, event));
        QCOMPARE(XkbKeycodeToKeysym(m_screen.display(), static_cast<KeyCode>(event.xkey.keycode), 0, 0),
                 KeySym(XK_Shift_L));
    }

    void malformedEventsAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("not JSON") << QByteArray("mouse_move 1 2");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("unknown type") << QByteArray(R"({"type":"mouse_wheel","x":1,"y":2})");
        QTest::newRow("missing x") << QByteArray(R"({"type":"mouse_move","y":2})");
        QTest::newRow("x as string") << QByteArray(R"({"type":"mouse_move","x":"1","y":2})");
        QTest::newRow("x as float") << QByteArray(R"({"type":"mouse_move","x":1.5,"y":2})");
        QTest::newRow("unknown button") << QByteArray(R"({"type":"mouse_down","button":"button4"})");
        QTest::newRow("key of two characters") << QByteArray(R"({"type":"key_down","key":"ab"})");
        // In a raw string the escape reaches the core as six characters; only JSON parsing turns
        // it into the control character U+0085.
        QTest::newRow("key control character") << QByteArray(R"({"type":"key_down","key":"\u0085"})");
        QTest::newRow("key f25") << QByteArray(R"({"type":"key_down","key":"f25"})");
        QTest::newRow("wheel of no steps") << QByteArray(R"({"type":"wheel","dx":0,"dy":0})");
        QTest::newRow("wheel past the step bound") << QByteArray(R"({"type":"wheel","dx":0,"dy":-1000})");
        QTest::newRow("extra nesting") << QByteArray(R"({"type":"mouse_move","x":{"x":1},"y":2})");
        QTest::newRow("event inside an array") << QByteArray(R"([{"type":"mouse_move","x":1,"y":2}])");
        QTest::newRow("a key too many") << QByteArray(R"({"type":"mouse_move","x":1,"y":2,"x2":3})");
        QTest::newRow("array value") << QByteArray(R"({"type":"mouse_down","button":["left"]})");
        // Has three members like a valid move, but x comes twice and y is absent, so counting
        // members is not enough.
        QTest::newRow("repeated key") << QByteArray(R"({"type":"mouse_move","x":1,"x":1})");
        // Valid apart from its length, so nothing but the size limit can refuse it.
        QTest::newRow("valid move over 1 KiB") << padded(R"({"type":"mouse_move","x":1,"y":2})", 1025);
    }

    void malformedEventsAreIgnored()
    {
        QFETCH(QByteArray, event);
        // No row names (33, 44), so an event that is refused but still moves the pointer would
        // show.
        m_screen.warpPointer(33, 44);
        m_screen.dropEvents();
        QVERIFY(tarvo_send_input(event.constData()) != 0);
        int px = -1, py = -1;
        m_screen.pointerPosition(px, py);
        QCOMPARE(px, 33);
        QCOMPARE(py, 44);
        XEvent received;
        // That nothing arrives can only be shown by waiting, so both waits are given a short limit
        // of 50. Pointer motion is covered by the position check above.
        QVERIFY(!m_screen.waitForEvent(ButtonPress, received, 50));
        QVERIFY(!m_screen.waitForEvent(KeyPress, received, 50));
    }
};

// Qt needs no window system of its own here: the window and its events are reached through Xlib.
QTEST_GUILESS_MAIN(TestCoreInput)
#include "test_core_input.moc"
