/*
 * Checks the rules for arguments, DPI scaling and the title bar as plain functions from values to
 * values, with no window or registry involved. Most cases come from tables; the length limit
 * builds its inputs from kMaxArgumentUnits, so it follows that constant when it changes.
 */
#include "WindowRules.h"

#include <QtTest>

using namespace tarvo::host;

// Lets the type be stored in a QVariant, which a test table column needs. It has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::u16string)

class TestWindowRules : public QObject
{
    Q_OBJECT
private slots:
    void argumentConversion_data();
    void argumentConversion();
    void argumentLengthLimit();
    void dpiScaling_data();
    void dpiScaling();
    void titleBarTheme_data();
    void titleBarTheme();
};

void TestWindowRules::argumentConversion_data()
{
    QTest::addColumn<std::u16string>("utf16");
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ascii") << std::u16string(u"hello") << QByteArray("hello");
    QTest::newRow("spaces kept") << std::u16string(u"a b") << QByteArray("a b");
    QTest::newRow("cjk") << std::u16string(u"远程控制")
                         << QByteArray("\xE8\xBF\x9C\xE7\xA8\x8B\xE6\x8E\xA7\xE5\x88\xB6");
    // One character, but two UTF-16 units, D83D and DDA5, and four bytes in UTF-8. The next rows
    // use these halves alone or in the wrong order.
    QTest::newRow("emoji pair") << std::u16string(u"\U0001F5A5") << QByteArray("\xF0\x9F\x96\xA5");
    // One unpaired half empties the whole argument; the valid letters around it are not kept.
    QTest::newRow("unpaired high") << std::u16string{u'a', char16_t(0xD83D), u'b'} << QByteArray("");
    QTest::newRow("unpaired low") << std::u16string{char16_t(0xDDA5), u'x'} << QByteArray("");
    QTest::newRow("high at end") << std::u16string{u'x', char16_t(0xD83D)} << QByteArray("");
    QTest::newRow("swapped pair") << std::u16string{char16_t(0xDDA5), char16_t(0xD83D)} << QByteArray("");
    QTest::newRow("empty") << std::u16string() << QByteArray("");
}

void TestWindowRules::argumentConversion()
{
    QFETCH(std::u16string, utf16);
    QFETCH(QByteArray, utf8);
    QCOMPARE(utf16ArgumentToUtf8(utf16), utf8);
}

// The limit counts UTF-16 units and the rest is cut off: two units too many still give the longest
// allowed text.
void TestWindowRules::argumentLengthLimit()
{
    const std::u16string longest(kMaxArgumentUnits, u'x');
    QCOMPARE(utf16ArgumentToUtf8(longest).size(), qsizetype(kMaxArgumentUnits));
    std::u16string longer = longest + u"yz";
    QCOMPARE(utf16ArgumentToUtf8(longer), QByteArray(qsizetype(kMaxArgumentUnits), 'x'));
    // A pair split by the limit leaves an unpaired high surrogate: the argument is dropped.
    std::u16string split(kMaxArgumentUnits - 1, u'x');
    split += u"\U0001F5A5";
    QCOMPARE(utf16ArgumentToUtf8(split), QByteArray(""));
}

// Each value is multiplied by dpi / 96 and loses its fraction: at 168, 10 becomes 17.5 and then
// 17, while 1280 becomes exactly 2240.
void TestWindowRules::dpiScaling_data()
{
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("96") << 96u << 10 << 10 << 1280 << 720;
    QTest::newRow("120") << 120u << 12 << 12 << 1600 << 900;
    QTest::newRow("144") << 144u << 15 << 15 << 1920 << 1080;
    QTest::newRow("168") << 168u << 17 << 17 << 2240 << 1260;
}

void TestWindowRules::dpiScaling()
{
    QFETCH(unsigned, dpi);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, width);
    QFETCH(int, height);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    QCOMPARE(scaleForDpi(10, 10, 1280, 720, dpi), (PhysicalRect{x, y, width, height}));
    // Truncation is toward zero on both sides of the origin.
    QCOMPARE(scaleForDpi(-10, -10, 1, 1, 120), (PhysicalRect{-12, -12, 1, 1}));
}

void TestWindowRules::titleBarTheme_data()
{
    // value: -1 when the registry has none; dark: -1 for "leave unchanged", else 0/1.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("dark");
    QTest::newRow("0 dark") << qint64(0) << 1;
    QTest::newRow("1 light") << qint64(1) << 0;
    QTest::newRow("other light") << qint64(7) << 0;
    // The largest 32-bit value stays positive in 64 bits, so it cannot be mistaken for the -1 that
    // means missing.
    QTest::newRow("max light") << qint64(0xFFFFFFFF) << 0;
    QTest::newRow("missing") << qint64(-1) << -1;
}

void TestWindowRules::titleBarTheme()
{
    QFETCH(qint64, value);
    QFETCH(int, dark);
    const auto decided = darkTitleBar(value < 0 ? std::nullopt : std::optional<std::uint32_t>(std::uint32_t(value)));
    // Folds the three outcomes into one number, with -1 for no decision, to match the table.
    QCOMPARE(decided ? int(*decided) : -1, dark);
}

QTEST_APPLESS_MAIN(TestWindowRules)
#include "test_window_rules.moc"
