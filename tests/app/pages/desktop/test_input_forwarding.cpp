// Input events as the host receives them: the message bytes, the key table, the order of key
// and pointer messages, and pointer positions that land on the remote pixel painted under the
// pointer for pictures wider, narrower and smaller than the page's body.
#include "InputForwarder.h"
#include "InputMessages.h"
#include "PictureFit.h"
#include "RemotePictureView.h"
#include "WheelSteps.h"

#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

namespace {

// Plain values for one key event, kept in test tables; keySequences() builds the QKeyEvent from
// them. The helpers below fill it by position, so the order of the members must match their
// braces.
struct Key
{
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text;
    // Becomes the event's isAutoRepeat() flag, by which the forwarder can tell a held key's
    // repeats from real presses and releases.
    bool autoRepeat = false;
    // Ties a release to its press when the key code changes in between: the row for keypad 7 gives
    // 79 to both Key_7 and Key_Home. Rows that leave it at 0 use the same key code for press and
    // release.
    quint32 scanCode = 0;
};

Key press(int key, const QString &text = {}, quint32 scanCode = 0, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return {QEvent::KeyPress, key, m, text, false, scanCode};
}
Key release(int key, const QString &text = {}, quint32 scanCode = 0, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return {QEvent::KeyRelease, key, m, text, false, scanCode};
}
// Takes the event type because a held key can repeat as pairs of release and press, both flagged
// as auto-repeat.
Key repeat(QEvent::Type type, int key, const QString &text)
{
    return {type, key, Qt::NoModifier, text, true, 0};
}

} // namespace

// Lets QList<Key> travel through QVariant, which addColumn() and QFETCH need for the "keys"
// column. The macro specialises a Qt template, so it has to stand outside the unnamed namespace
// and ahead of its first use.
Q_DECLARE_METATYPE(QList<Key>)

class TestInputForwarding : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row
    // added there, so both names must change together.
    void messageBytes_data();
    void messageBytes();
    void keyNames_data();
    void keyNames();
    void rightHandModifiers_data();
    void rightHandModifiers();
    void keySequences_data();
    void keySequences();
    void pointerSequences();
    void otherButtons_data();
    void otherButtons();
    void wheelSteps_data();
    void wheelSteps();
    void chordPressesThenReleasesInReverse();
    void halfAwayRounding_data();
    void halfAwayRounding();
    void fitsWholePicture_data();
    void fitsWholePicture();
    void clickLandsOnPaintedPixel_data();
    void clickLandsOnPaintedPixel();
    void nothingBeforeFirstPicture();

private:
    // Messages in the order the forwarder handed them over. Each forwarder in these tests writes
    // here through a lambda that captures this, so a test clears the list before it starts
    // counting.
    QList<QByteArray> m_sent;
};

// Messages are compared as bytes, so the order of the JSON fields and the absence of spaces are
// part of what is checked, not only the values.
void TestInputForwarding::messageBytes_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("move") << InputMessages::mouseMove({413, 300})
                          << QByteArray(R"({"type":"mouse_move","x":413,"y":300})");
    QTest::newRow("move at zero") << InputMessages::mouseMove({0, 0})
                                  << QByteArray(R"({"type":"mouse_move","x":0,"y":0})");
    QTest::newRow("left down") << InputMessages::mouseButton(true, Qt::LeftButton)
                               << QByteArray(R"({"type":"mouse_down","button":"left"})");
    QTest::newRow("right up") << InputMessages::mouseButton(false, Qt::RightButton)
                              << QByteArray(R"({"type":"mouse_up","button":"right"})");
    QTest::newRow("middle down") << InputMessages::mouseButton(true, Qt::MiddleButton)
                                 << QByteArray(R"({"type":"mouse_down","button":"middle"})");
    QTest::newRow("back up") << InputMessages::mouseButton(false, Qt::BackButton)
                             << QByteArray(R"({"type":"mouse_up","button":"back"})");
    QTest::newRow("forward down") << InputMessages::mouseButton(true, Qt::ForwardButton)
                                  << QByteArray(R"({"type":"mouse_down","button":"forward"})");
    // A button the protocol has no name for yields an empty array rather than a message with an
    // empty name; pointerSequences() checks that the forwarder then sends nothing.
    QTest::newRow("task button has none") << InputMessages::mouseButton(true, Qt::TaskButton) << QByteArray();
    QTest::newRow("wheel up") << InputMessages::wheel(0, 1) << QByteArray(R"({"type":"wheel","dx":0,"dy":1})");
    // Both axes are signed: a negative dx is left and a negative dy is down.
    QTest::newRow("wheel left and down") << InputMessages::wheel(-2, -3)
                                         << QByteArray(R"({"type":"wheel","dx":-2,"dy":-3})");
    QTest::newRow("key down") << InputMessages::key(true, QStringLiteral("enter"))
                              << QByteArray(R"({"type":"key_down","key":"enter"})");
    QTest::newRow("e acute, two bytes") << InputMessages::key(false, QStringLiteral("é"))
                                        << QByteArray("{\"type\":\"key_up\",\"key\":\"\xc3\xa9\"}");
    // Inside the raw string the backslash is a real byte: the quote must arrive as backslash and
    // quote, or it would end the JSON string early.
    QTest::newRow("quote escaped") << InputMessages::key(true, QStringLiteral("\""))
                                   << QByteArray(R"({"type":"key_down","key":"\""})");
    QTest::newRow("backslash escaped") << InputMessages::key(true, QStringLiteral("\\"))
                                       << QByteArray(R"({"type":"key_down","key":"\\"})");
}

void TestInputForwarding::messageBytes()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(message, expected);
}

// Each row gives a Qt key, its modifiers and the side of the keyboard, with the name the host
// should get. The first table uses no modifiers and the left side, so its names depend on the key
// code alone.
void TestInputForwarding::keyNames_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("rightHand");
    QTest::addColumn<QString>("name"); // empty: not forwarded
    // Letters come out in lower case whatever the script: Key_A is "a" and U+0416 is "ж". Function
    // keys are named up to F24, and F25 already has no name. Return and Enter share "enter" here;
    // only the keypad modifier, tested further down, separates them.
    const QList<std::pair<int, const char *>> table{
        {Qt::Key_Return, "enter"},     {Qt::Key_Enter, "enter"},         {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Tab, "tab"},          {Qt::Key_Backtab, "tab"},         {Qt::Key_Escape, "escape"},
        {Qt::Key_Space, "space"},      {Qt::Key_Up, "up"},               {Qt::Key_Down, "down"},
        {Qt::Key_Left, "left"},        {Qt::Key_Right, "right"},         {Qt::Key_Shift, "shift"},
        {Qt::Key_Control, "ctrl"},     {Qt::Key_Alt, "alt"},             {Qt::Key_Delete, "delete"},
        {Qt::Key_Home, "home"},        {Qt::Key_End, "end"},             {Qt::Key_A, "a"},
        {Qt::Key_Z, "z"},              {Qt::Key_1, "1"},                 {Qt::Key_Comma, ","},
        {Qt::Key_QuoteDbl, "\""},      {Qt::Key_ydiaeresis, "ÿ"},        {Qt::Key_F1, "f1"},
        {Qt::Key_F5, "f5"},            {Qt::Key_F12, "f12"},             {Qt::Key_F13, "f13"},
        {Qt::Key_F24, "f24"},          {Qt::Key_F25, ""},                {Qt::Key_Insert, "insert"},
        {Qt::Key_PageUp, "page_up"},   {Qt::Key_PageDown, "page_down"},  {Qt::Key_Print, "print_screen"},
        {Qt::Key_SysReq, "print_screen"}, {Qt::Key_ScrollLock, "scroll_lock"}, {Qt::Key_Pause, "pause"},
        {Qt::Key_CapsLock, "caps_lock"}, {Qt::Key_NumLock, "num_lock"},  {Qt::Key_Meta, "super"},
        {Qt::Key_Super_L, "super"},    {Qt::Key_Super_R, "super_r"},     {Qt::Key_Menu, "menu"},
        {Qt::Key_AltGr, "altgr"},      {Qt::Key_unknown, ""},            {Qt::Key_Dead_Acute, ""},
        {Qt::Key_VolumeUp, ""},        {0x20AC /* euro sign */, "€"},    {0x0416 /* Cyrillic Zhe */, "ж"},
        {0x4E2D /* Han zhong */, "中"}, {0x00A0 /* no-break space */, "\xC2\xA0"}};
    // The key number is part of the row name so that rows stay distinguishable where two keys have
    // the same or no readable text. Names go through fromUtf8() because some of them are not
    // ASCII.
    for (const auto &[key, name] : table)
        QTest::addRow("%s", qPrintable(QKeySequence(key).toString() + " " + QString::number(key)))
            << key << 0 << false << QString::fromUtf8(name);
    // Qt's code for this key is the capital letter, U+00C9, while the name is the small one,
    // U+00E9, so lower-casing has to work beyond ASCII.
    QTest::newRow("E acute") << int(Qt::Key_Eacute) << 0 << false << QStringLiteral("é");

    // The keypad by its own names; its navigation keys (Num Lock off) as the ones they stand for.
    const int keypad = Qt::KeypadModifier;
    // The same key codes as in the main block get other names once KeypadModifier is set:
    // Key_Enter turns from "enter" into "kp_enter". Period and comma both give "kp_decimal", since
    // the key's character depends on the layout. Key_Clear has no name and is not forwarded.
    const QList<std::pair<int, const char *>> keypadTable{
        {Qt::Key_0, "kp_0"},        {Qt::Key_5, "kp_5"},           {Qt::Key_9, "kp_9"},
        {Qt::Key_Period, "kp_decimal"}, {Qt::Key_Comma, "kp_decimal"}, {Qt::Key_Slash, "kp_divide"},
        {Qt::Key_Asterisk, "kp_multiply"}, {Qt::Key_Minus, "kp_subtract"}, {Qt::Key_Plus, "kp_add"},
        {Qt::Key_Enter, "kp_enter"}, {Qt::Key_Equal, "kp_equal"},  {Qt::Key_Home, "home"},
        {Qt::Key_PageDown, "page_down"}, {Qt::Key_Insert, "insert"}, {Qt::Key_Clear, ""}};
    for (const auto &[key, name] : keypadTable)
        QTest::addRow("keypad %s", qPrintable(QKeySequence(key).toString() + " " + QString::number(key)))
            << key << keypad << false << QString::fromUtf8(name);
    // The Shift modifier does not alter the name: Key_1 stays "1". A shifted character is named
    // only when Qt reports another key code, as with Key_Exclam in keySequences_data().
    QTest::newRow("shift, shifted") << int(Qt::Key_1) << int(Qt::ShiftModifier) << false << QStringLiteral("1");

    // With the right-hand flag set, modifiers take the "_r" names. The flag outweighs the key
    // code: Key_Super_L, "super" in the first table, becomes "super_r" here.
    const QList<std::pair<int, const char *>> rightTable{
        {Qt::Key_Shift, "shift_r"}, {Qt::Key_Control, "ctrl_r"}, {Qt::Key_Alt, "alt_r"},
        {Qt::Key_Meta, "super_r"},  {Qt::Key_Super_L, "super_r"}};
    for (const auto &[key, name] : rightTable)
        QTest::addRow("right %s", name) << key << 0 << true << QString::fromUtf8(name);
}

void TestInputForwarding::keyNames()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, rightHand);
    QFETCH(QString, name);
    // A key without a name comes back as an empty optional, which value_or() turns into the empty
    // string used in the table.
    QCOMPARE(InputMessages::keyName(key, Qt::KeyboardModifiers(modifiers), rightHand).value_or(QString()), name);
}

// The platform's key code tells the two sides apart (X11: the keysym).
void TestInputForwarding::rightHandModifiers_data()
{
    // Shift, Control and Alt have one Qt key code for both sides, so only the keysym can yield the
    // "_r" name. Super also has separate Qt codes for left and right, and each is paired with its
    // own keysym here.
    QTest::addColumn<int>("key");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<QString>("name");
    QTest::newRow("left shift") << int(Qt::Key_Shift) << 0xffe1u << QStringLiteral("shift");
    QTest::newRow("right shift") << int(Qt::Key_Shift) << 0xffe2u << QStringLiteral("shift_r");
    QTest::newRow("right control") << int(Qt::Key_Control) << 0xffe4u << QStringLiteral("ctrl_r");
    QTest::newRow("right alt") << int(Qt::Key_Alt) << 0xffeau << QStringLiteral("alt_r");
    QTest::newRow("left super") << int(Qt::Key_Super_L) << 0xffebu << QStringLiteral("super");
    QTest::newRow("right super") << int(Qt::Key_Super_R) << 0xffecu << QStringLiteral("super_r");
    // An event without a native code, such as one made by a program, falls back to the plain name.
    QTest::newRow("no native key") << int(Qt::Key_Control) << 0u << QStringLiteral("ctrl");
}

void TestInputForwarding::rightHandModifiers()
{
    QFETCH(int, key);
    QFETCH(quint32, keysym);
    QFETCH(QString, name);
    // The keysym goes in as the native virtual key, the fifth argument; the zeros around it are
    // the scan code and the native modifiers. Swapping them would make every right-hand row come
    // out as the left-hand name.
    const QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, 0, keysym, 0);
    QCOMPARE(InputMessages::keyName(event).value_or(QString()), name);
}

void TestInputForwarding::keySequences_data()
{
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<QList<QByteArray>>("sent");
    // Expected messages are built with the same InputMessages functions as the sent ones. These
    // rows therefore check which messages go out and in what order, while messageBytes() checks
    // their exact form.
    auto down = [](const char *name) { return InputMessages::key(true, QString::fromUtf8(name)); };
    auto up = [](const char *name) { return InputMessages::key(false, QString::fromUtf8(name)); };

    // Six events give two messages: the four flagged as auto-repeat in the middle are dropped,
    // releases as well as presses, so the host sees one long press.
    QTest::newRow("held key, auto-repeat ignored") << QList<Key>{press(Qt::Key_A, "a"),
                                                                 repeat(QEvent::KeyRelease, Qt::Key_A, "a"),
                                                                 repeat(QEvent::KeyPress, Qt::Key_A, "a"),
                                                                 repeat(QEvent::KeyRelease, Qt::Key_A, "a"),
                                                                 repeat(QEvent::KeyPress, Qt::Key_A, "a"),
                                                                 release(Qt::Key_A, "a")}
                                                   << QList<QByteArray>{down("a"), up("a")};
    // Shift travels as a key of its own, and the letter stays "a" although the event's text is
    // "A"; the host gets the capital by combining the two.
    QTest::newRow("shift and a, each on its own")
        << QList<Key>{press(Qt::Key_Shift), press(Qt::Key_A, "A", 0, Qt::ShiftModifier),
                      release(Qt::Key_A, "A", 0, Qt::ShiftModifier), release(Qt::Key_Shift)}
        << QList<QByteArray>{down("shift"), down("a"), up("a"), up("shift")};
    QTest::newRow("F5 and Page Down")
        << QList<Key>{press(Qt::Key_F5), release(Qt::Key_F5), press(Qt::Key_PageDown), release(Qt::Key_PageDown)}
        << QList<QByteArray>{down("f5"), up("f5"), down("page_down"), up("page_down")};
    // Key_Plus would be named "+" without the keypad modifier; with it, both messages say
    // "kp_add".
    QTest::newRow("keypad plus, not the plus of the main block")
        << QList<Key>{press(Qt::Key_Plus, "+", 86, Qt::KeypadModifier), release(Qt::Key_Plus, "+", 86, Qt::KeypadModifier)}
        << QList<QByteArray>{down("kp_add"), up("kp_add")};
    // Num Lock turned off between press and release: the key still comes up as it went down.
    QTest::newRow("keypad 7 released as Home")
        << QList<Key>{press(Qt::Key_7, "7", 79, Qt::KeypadModifier), release(Qt::Key_Home, {}, 79, Qt::KeypadModifier)}
        << QList<QByteArray>{down("kp_7"), up("kp_7")};
    QTest::newRow("a dead key sends nothing")
        << QList<Key>{press(Qt::Key_Dead_Circumflex), release(Qt::Key_Dead_Circumflex)} << QList<QByteArray>{};
    QTest::newRow("e acute") << QList<Key>{press(Qt::Key_Eacute, "é"), release(Qt::Key_Eacute, "é")}
                             << QList<QByteArray>{down("é"), up("é")};
    // Shift let go before the key: the key comes up under another name, but the host must
    // release the key it pressed.
    QTest::newRow("release names the key pressed")
        << QList<Key>{press(Qt::Key_Shift, {}, 50), press(Qt::Key_Exclam, "!", 10, Qt::ShiftModifier),
                      release(Qt::Key_Shift, {}, 50), release(Qt::Key_1, "1", 10)}
        << QList<QByteArray>{down("shift"), down("!"), up("shift"), up("!")};
    // Keys differ from pointer buttons here: a key release with no recorded press is sent under
    // the name the event itself gives, whereas pointerSequences() expects an unmatched button
    // release to be silent.
    QTest::newRow("release without a press still goes out")
        << QList<Key>{release(Qt::Key_Control)} << QList<QByteArray>{up("ctrl")};
}

void TestInputForwarding::keySequences()
{
    QFETCH(QList<Key>, keys);
    QFETCH(QList<QByteArray>, sent);
    m_sent.clear();
    // A new forwarder for each row, so no held key is carried over from the row before. It hands
    // each message to the callback, and the list can be compared as soon as the loop ends.
    InputForwarder forwarder([this](const QByteArray &m) { m_sent << m; });
    for (const Key &k : keys) {
        // After the modifiers come the scan code, the native virtual key and the native modifiers.
        // The last two stay 0, so modifiers in these rows get their left-hand names.
        QKeyEvent event(k.type, k.key, k.modifiers, k.scanCode, 0, 0, k.text, k.autoRepeat);
        if (k.type == QEvent::KeyPress)
            forwarder.keyPressed(event);
        else
            forwarder.keyReleased(event);
    }
    QCOMPARE(m_sent, sent);
}

void TestInputForwarding::pointerSequences()
{
    using namespace InputMessages;
    // One forwarder serves all the stages below, so its held buttons and last position carry over
    // from one to the next. Clearing the list only forgets the messages, not that state.
    m_sent.clear();
    InputForwarder forwarder([this](const QByteArray &m) { m_sent << m; });

    // A right click: move, down and up at the press; nothing at the release.
    forwarder.pointerPressed(Qt::RightButton, {10, 20});
    // The button already went up with the press, so a second "up" here would be one too many for
    // the host.
    forwarder.pointerReleased(Qt::RightButton, {10, 20});
    QCOMPARE(m_sent,
             (QList<QByteArray>{mouseMove({10, 20}), mouseButton(true, Qt::RightButton),
                                mouseButton(false, Qt::RightButton)}));

    // A tap at the same place still repeats its position: the host's pointer may have moved.
    m_sent.clear();
    forwarder.pointerPressed(Qt::LeftButton, {10, 20});
    forwarder.pointerReleased(Qt::LeftButton, {10, 20});
    QCOMPARE(m_sent,
             (QList<QByteArray>{mouseMove({10, 20}), mouseButton(true, Qt::LeftButton),
                                mouseButton(false, Qt::LeftButton)}));

    // A drag: down at the press, the moves, up at the release where the pointer ended.
    m_sent.clear();
    forwarder.pointerPressed(Qt::LeftButton, {100, 100});
    forwarder.pointerMoved({101, 100});
    forwarder.pointerMoved({101, 100}); // within the same remote pixel: nothing new
    forwarder.pointerMoved({150, 120});
    // The release is at a place no move has reported, (160, 125) after (150, 120), so a move has
    // to go out ahead of the "up"; otherwise the host would drop at the old place.
    forwarder.pointerReleased(Qt::LeftButton, {160, 125});
    QCOMPARE(m_sent,
             (QList<QByteArray>{mouseMove({100, 100}), mouseButton(true, Qt::LeftButton), mouseMove({101, 100}),
                                mouseMove({150, 120}), mouseMove({160, 125}), mouseButton(false, Qt::LeftButton)}));

    // Movement without a button, a button without a message and a release without a press: nothing.
    m_sent.clear();
    forwarder.pointerMoved({1, 1});
    // Not even the position is sent for this button: a move on its own would shift the host's
    // pointer for a click that never follows.
    forwarder.pointerPressed(Qt::TaskButton, {1, 1});
    forwarder.pointerReleased(Qt::TaskButton, {1, 1});
    // The drag above ended with a release of the left button, so it no longer counts as held, and
    // the middle one was never pressed.
    forwarder.pointerReleased(Qt::LeftButton, {1, 1});
    forwarder.pointerReleased(Qt::MiddleButton, {1, 1});
    QCOMPARE(m_sent, QList<QByteArray>{});

    // Whatever is held when the page goes is released on the host.
    forwarder.pointerPressed(Qt::LeftButton, {5, 5});
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    forwarder.keyPressed(shift);
    // Drops the messages of the two presses, so that the comparison sees just what releaseAll()
    // sends.
    m_sent.clear();
    forwarder.releaseAll();
    // Buttons go up before keys, so a drag made with a modifier still ends with that modifier
    // down.
    QCOMPARE(m_sent, (QList<QByteArray>{mouseButton(false, Qt::LeftButton), key(false, QStringLiteral("shift"))}));
    m_sent.clear();
    // The first call also emptied the record of what is held; a second one must not release
    // anything again.
    forwarder.releaseAll();
    QCOMPARE(m_sent, QList<QByteArray>{});
}

// These three follow one rule, unlike the right button, which sends its whole click at the press.
// The button is stored as an int and cast back in the test.
void TestInputForwarding::otherButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("middle") << int(Qt::MiddleButton);
    QTest::newRow("back") << int(Qt::BackButton);
    QTest::newRow("forward") << int(Qt::ForwardButton);
}

// Down at the press, the moves of a drag, up at the release; held ones go up when the page goes.
void TestInputForwarding::otherButtons()
{
    using namespace InputMessages;
    QFETCH(int, button);
    m_sent.clear();
    InputForwarder forwarder([this](const QByteArray &m) { m_sent << m; });
    const auto pressed = Qt::MouseButton(button);
    forwarder.pointerPressed(pressed, {30, 40});
    forwarder.pointerPressed(pressed, {30, 40}); // a second press of a held button: nothing
    forwarder.pointerMoved({35, 45});
    // Released one pixel beyond the last move, so the new position goes out before the button
    // comes up.
    forwarder.pointerReleased(pressed, {36, 46});
    QCOMPARE(m_sent, (QList<QByteArray>{mouseMove({30, 40}), mouseButton(true, pressed), mouseMove({35, 45}),
                                        mouseMove({36, 46}), mouseButton(false, pressed)}));

    // Two buttons held at once: releaseAll() has to let go of both, the left one first here, and
    // not just of the latest.
    forwarder.pointerPressed(Qt::LeftButton, {1, 2});
    forwarder.pointerPressed(pressed, {1, 2});
    m_sent.clear();
    forwarder.releaseAll();
    QCOMPARE(m_sent, (QList<QByteArray>{mouseButton(false, Qt::LeftButton), mouseButton(false, pressed)}));
}

void TestInputForwarding::wheelSteps_data()
{
    QTest::addColumn<QList<QPoint>>("deltas"); // as QWheelEvent reports them: x > 0 left, y > 0 up
    QTest::addColumn<QList<QPoint>>("steps");  // sent: x > 0 right, y > 0 up
    QTest::newRow("one notch up") << QList<QPoint>{{0, 120}} << QList<QPoint>{{0, 1}};
    QTest::newRow("one notch down") << QList<QPoint>{{0, -120}} << QList<QPoint>{{0, -1}};
    QTest::newRow("one notch left") << QList<QPoint>{{120, 0}} << QList<QPoint>{{-1, 0}};
    QTest::newRow("one notch right") << QList<QPoint>{{-120, 0}} << QList<QPoint>{{1, 0}};
    QTest::newRow("two notches at once") << QList<QPoint>{{0, 240}} << QList<QPoint>{{0, 2}};
    // Sixteen turns of 15 make 240, two notches of 120. The steps go out with the 8th and the 16th
    // event, and the other fourteen send nothing.
    QTest::newRow("smooth wheel, eighths of a notch") << QList<QPoint>(16, QPoint(0, 15))
                                                      << QList<QPoint>{{0, 1}, {0, 1}};
    // The sum runs 100, then 200, which sends a step and keeps 80, then 180, which sends another
    // and keeps 60.
    QTest::newRow("a remainder carries over") << QList<QPoint>{{0, 100}, {0, 100}, {0, 100}}
                                              << QList<QPoint>{{0, 1}, {0, 1}};
    // The 100 left over is dropped when the direction turns, so -120 is a full step down at once.
    // Had it been kept, the sum would be -20 and the notch would be lost. The last 20 is too
    // little for a step.
    QTest::newRow("reversing drops the remainder") << QList<QPoint>{{0, 100}, {0, -120}, {0, 20}}
                                                   << QList<QPoint>{{0, -1}};
    // Each axis keeps its own remainder. After two events x is at -120, one step right once the
    // sign is turned, and y at 180, one step up with 60 left. Both travel in a single message.
    QTest::newRow("touchpad both ways") << QList<QPoint>{{-60, 90}, {-60, 90}} << QList<QPoint>{{1, 1}};
    // At 120 a notch this delta is 8333 steps; the limit caps what one event can send.
    QTest::newRow("a fling is bounded") << QList<QPoint>{{0, 1000000}}
                                        << QList<QPoint>{{0, WheelSteps::kMaxSteps}};
    // The smallest int has no positive counterpart in an int, so turning its sign there would
    // overflow. The result still has to be the limit, and to the right.
    QTest::newRow("the largest delta there is") << QList<QPoint>{{std::numeric_limits<int>::min(), 0}}
                                                << QList<QPoint>{{WheelSteps::kMaxSteps, 0}};
}

// Each event with whole steps sends the pointer's place, then the steps; the rest send nothing.
void TestInputForwarding::wheelSteps()
{
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QList<QPoint>, steps);
    m_sent.clear();
    InputForwarder forwarder([this](const QByteArray &m) { m_sent << m; });
    for (const QPoint &delta : deltas)
        forwarder.wheelTurned(delta, {7, 8});
    QList<QByteArray> expected;
    for (const QPoint &step : steps)
        expected << InputMessages::mouseMove({7, 8}) << InputMessages::wheel(step.x(), step.y());
    QCOMPARE(m_sent, expected);
}

void TestInputForwarding::chordPressesThenReleasesInReverse()
{
    using InputMessages::key;
    m_sent.clear();
    InputForwarder forwarder([this](const QByteArray &m) { m_sent << m; });
    // Modifiers are named first, so they are down before the last key goes down and stay down
    // until it is up. Releasing in the same order as pressing would lift "ctrl" while "delete" is
    // still held.
    forwarder.sendChord({QStringLiteral("ctrl"), QStringLiteral("alt"), QStringLiteral("delete")});
    QCOMPARE(m_sent, (QList<QByteArray>{key(true, QStringLiteral("ctrl")), key(true, QStringLiteral("alt")),
                                        key(true, QStringLiteral("delete")), key(false, QStringLiteral("delete")),
                                        key(false, QStringLiteral("alt")), key(false, QStringLiteral("ctrl"))}));
}

void TestInputForwarding::halfAwayRounding_data()
{
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QPoint>("pixel");
    QTest::newRow("100.5, 40.4") << QPointF(100.5, 40.4) << QPoint(101, 40);
    // 2.5 tells the rounding rules apart: half away from zero gives 3, while half to even would
    // give 2. 3.5 becomes 4 under both.
    QTest::newRow("2.5, 3.5") << QPointF(2.5, 3.5) << QPoint(3, 4);
    // -0.5 is outside the picture and is held at column 0, while 10.49 simply rounds down to 10.
    QTest::newRow("left of the picture") << QPointF(-0.5, 10.49) << QPoint(0, 10);
    // Clamped to the last pixel, which is one less than the size: 1280 by 664 ends at (1279, 663).
    QTest::newRow("past the far corner") << QPointF(5000, 5000) << QPoint(1279, 663);
}

// At scale 1 with no band the inverse is the rounding alone.
void TestInputForwarding::halfAwayRounding()
{
    QFETCH(QPointF, at);
    QFETCH(QPoint, pixel);
    const PictureFit fit(QSizeF(1280, 664), QSize(1280, 664));
    QCOMPARE(fit.scale(), 1.0);
    QCOMPARE(fit.toPicture(at), pixel);
}

void TestInputForwarding::fitsWholePicture_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRectF>("target");
    // The scale is the smaller of the two ratios. For 1920x1080 in 1280x664 these are 0.667 across
    // and 0.615 down, so the height decides: the picture is about 1180.4 wide with a band of about
    // 49.8 on each side.
    const double wide = 664.0 / 1080.0;
    QTest::newRow("1920x1080") << QSize(1920, 1080) << wide << QRectF((1280 - 1920 * wide) / 2, 0, 1920 * wide, 664);
    const double hd = 664.0 / 720.0;
    QTest::newRow("1280x720") << QSize(1280, 720) << hd << QRectF((1280 - 1280 * hd) / 2, 0, 1280 * hd, 664);
    // Here the width decides, 1280 / 800 = 1.6 against 664 / 400 = 1.66. The picture becomes 640
    // high, and the 24 rows left over are split into bands of 12 above and below.
    QTest::newRow("800x400") << QSize(800, 400) << 1.6 << QRectF(0, 12, 1280, 640);
}

void TestInputForwarding::fitsWholePicture()
{
    QFETCH(QSize, picture);
    QFETCH(double, scale);
    QFETCH(QRectF, target);
    const PictureFit fit(QSizeF(1280, 664), picture);
    QVERIFY(qFuzzyCompare(fit.scale(), scale));
    // The edges get an absolute tolerance because some expected values are 0, where a relative
    // comparison such as qFuzzyCompare() leaves no room for rounding.
    QVERIFY2(qAbs(fit.target().left() - target.left()) < 1e-6 && qAbs(fit.target().top() - target.top()) < 1e-6
                 && qAbs(fit.target().width() - target.width()) < 1e-6
                 && qAbs(fit.target().height() - target.height()) < 1e-6,
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(fit.target().left())
                            .arg(fit.target().top())
                            .arg(fit.target().width())
                            .arg(fit.target().height())));
    // Nothing cut off: the whole picture lies inside the body.
    QVERIFY(QRectF(0, 0, 1280, 664).contains(fit.target()));
}

// The markers lie at corners, at an edge and in the middle, for pictures shown smaller and larger
// than they are. An offset or scale error grows towards the far corner, which the marker ending
// exactly at (1280, 720) would reveal.
void TestInputForwarding::clickLandsOnPaintedPixel_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("marker"); // in picture pixels
    QTest::newRow("1920x1080, near the task bar") << QSize(1920, 1080) << QRect(1500, 1050, 24, 24);
    QTest::newRow("1920x1080, top left") << QSize(1920, 1080) << QRect(0, 0, 24, 24);
    QTest::newRow("1280x720, bottom right") << QSize(1280, 720) << QRect(1256, 696, 24, 24);
    QTest::newRow("800x400, middle") << QSize(800, 400) << QRect(390, 190, 20, 20);
    QTest::newRow("800x400, top edge") << QSize(800, 400) << QRect(100, 0, 20, 20);
}

// The marker is found where it was actually painted; a click at the middle of that spot must
// report a pixel of the marker, and a click in a band the nearest edge pixel.
void TestInputForwarding::clickLandsOnPaintedPixel()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, marker);
    QImage remote(picture, QImage::Format_RGB32);
    remote.fill(Qt::darkGray);
    // The temporary painter is destroyed at the end of the statement, so painting has finished
    // before the image is handed to the view.
    QPainter(&remote).fillRect(marker, Qt::red);

    RemotePictureView view;
    view.resize(1280, 664);
    view.setPicture(remote, picture);
    // grab() renders the widget without showing it. The image's pixels are used as widget
    // positions further down, which holds at a device pixel ratio of 1.
    const QImage painted = view.grab().toImage();
    // Starts out null; uniting a null rectangle with another gives the other, so the first red
    // pixel sets the spot and later ones extend it. The limits leave out blended borders: half red
    // and half dark gray has a red of about 191, below 200.
    QRect spot;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (painted.pixelColor(x, y).red() > 200 && painted.pixelColor(x, y).green() < 60)
                spot |= QRect(x, y, 1, 1);
    // Without this check a marker that was not painted would lead to a click at a meaningless
    // centre.
    QVERIFY(!spot.isEmpty());

    QSignalSpy pressed(&view, &RemotePictureView::pointerPressed);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, spot.center());
    QCOMPARE(pressed.count(), 1);
    // The signal's second argument is the position in remote pixels, not in widget pixels.
    const QPoint pixel = pressed.first().at(1).toPoint();
    QVERIFY2(marker.contains(pixel),
             qPrintable(QStringLiteral("clicked %1,%2 -> %3,%4")
                            .arg(spot.center().x())
                            .arg(spot.center().y())
                            .arg(pixel.x())
                            .arg(pixel.y())));

    // The bands: a click beside the picture reaches its nearest edge.
    const QRect target = view.fit().pixelTarget();
    // Picks a point 2 pixels inside whichever band there is: the left one for the 1920x1080 and
    // 1280x720 pictures, the top one for 800x400. The other coordinate is the picture's middle, so
    // just one axis is out of range.
    const QPoint beside = target.left() > 0 ? QPoint(2, target.center().y()) : QPoint(target.center().x(), 2);
    // A picture with the same proportions as the body has no band to click in.
    if (target.left() > 0 || target.top() > 0) {
        QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, beside);
        // The spy still holds the first click, so the latest entry is the one to read.
        const QPoint edge = pressed.last().at(1).toPoint();
        QVERIFY(target.left() > 0 ? edge.x() == 0 : edge.y() == 0);
    }
}

void TestInputForwarding::nothingBeforeFirstPicture()
{
    RemotePictureView view;
    view.resize(640, 480);
    QSignalSpy pressed(&view, &RemotePictureView::pointerPressed);
    QSignalSpy released(&view, &RemotePictureView::pointerReleased);
    // With no picture there is no remote pixel to name, so clicks have to be dropped rather than
    // reported at some default position.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    // Counts cannot be negative, so a sum of 0 means neither signal was sent.
    QCOMPARE(pressed.count() + released.count(), 0);

    QImage remote(QSize(320, 240), QImage::Format_RGB32);
    remote.fill(Qt::white);
    view.setPicture(remote, remote.size());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(320, 240));
    // Exactly one press: the two earlier clicks were discarded, not kept back until a picture
    // arrived.
    QCOMPARE(pressed.count(), 1);
    // 320x240 in a 640x480 view is shown at scale 2 without bands, so the click at (320, 240) is
    // remote pixel (160, 120).
    QCOMPARE(pressed.first().at(1).toPoint(), QPoint(160, 120));
}

// RemotePictureView is a widget and needs an application object before it is created, which this
// macro sets up ahead of running the slots.
QTEST_MAIN(TestInputForwarding)
#include "test_input_forwarding.moc"
