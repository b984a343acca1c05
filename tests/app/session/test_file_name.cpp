// Names that came from the other side: which are taken as a file's name in the download
// folder, and the numbered names used when one is already there.
#include "FileMessage.h"
#include "FileName.h"

#include <QtTest>

// Runs two pure functions over tables of names: one decides whether a name from the other side may
// be used as it is, the other puts a number into a name that is already taken. The tests meet in
// numbered(), which feeds each numbered name back into the acceptance check, so that avoiding a
// clash cannot produce a name that would have been refused. No file is created.
class TestFileName : public QObject
{
    Q_OBJECT

private slots:
    void acceptable_data();
    void acceptable();
    void numbered_data();
    void numbered();
};

void TestFileName::acceptable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("plain") << QStringLiteral("report.pdf") << true;
    QTest::newRow("chinese and emoji") << QStringLiteral("远程文件 🎉.txt") << true;
    QTest::newRow("spaces inside") << QStringLiteral("a b c") << true;
    QTest::newRow("hidden file") << QStringLiteral(".bashrc") << true;
    // The letter takes one byte in UTF-8, so this name fills the bound exactly and the next row
    // passes it by one byte.
    QTest::newRow("at the length bound") << QString(FileMessage::kMaxNameBytes, QLatin1Char('a')) << true;
    QTest::newRow("over the length bound") << QString(FileMessage::kMaxNameBytes + 1, QLatin1Char('a')) << false;
    // The bound counts bytes, not characters. This character takes three bytes, so with a bound of
    // 200, for example, 67 characters would make 201 bytes although the character count is far
    // below the bound.
    QTest::newRow("over the bound in UTF-8") << QString(FileMessage::kMaxNameBytes / 3 + 1, QChar(0x6587)) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("parent path") << QStringLiteral("../../.bashrc") << false;
    // Two dots in a row are refused anywhere in a name, not just as a path component.
    QTest::newRow("dot dot inside") << QStringLiteral("a..b") << false;
    QTest::newRow("absolute path") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("slash inside") << QStringLiteral("dir/file") << false;
    QTest::newRow("backslash") << QStringLiteral("..\\windows\\x.dll") << false;
    // No dots here, so the backslash alone must be enough to refuse the name. The row above would
    // also fail on its dots.
    QTest::newRow("backslash alone") << QStringLiteral("a\\b") << false;
    QTest::newRow("newline") << QStringLiteral("a\nb") << false;
    // The explicit length keeps the nul inside the string; without it the conversion would stop
    // there and test a plain "a".
    QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << false;
    QTest::newRow("escape") << QStringLiteral("\x1b[31mred") << false;
    QTest::newRow("delete") << QStringLiteral("a\x7f") << false;
    // Control characters also exist above ASCII, so a check that ends at 0x7F would let this one
    // through.
    QTest::newRow("C1 control") << QString(QStringLiteral("a")) + QChar(0x9B) << false;
    // Half of a surrogate pair is no character and has no valid UTF-8 form.
    QTest::newRow("lone surrogate") << QString(QStringLiteral("a")) + QChar(0xD800) << false;
    QTest::newRow("trailing space") << QStringLiteral("a.txt ") << false;
    // Windows drops trailing dots and spaces, so the file there would not have the name that was
    // checked.
    QTest::newRow("trailing dot") << QStringLiteral("a.txt.") << false;
}

void TestFileName::acceptable()
{
    QFETCH(QString, name);
    QFETCH(bool, acceptable);
    QCOMPARE(FileName::isAcceptable(name), acceptable);
}

void TestFileName::numbered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("extension") << QStringLiteral("report.pdf") << 1 << QStringLiteral("report (1).pdf");
    // The number goes before the last dot only, so "a.tar.gz" is split into "a.tar" and ".gz".
    QTest::newRow("two dots") << QStringLiteral("a.tar.gz") << 2 << QStringLiteral("a.tar (2).gz");
    QTest::newRow("no extension") << QStringLiteral("README") << 3 << QStringLiteral("README (3)");
    // A dot at the start does not begin an extension; otherwise the result would be " (1).bashrc".
    QTest::newRow("leading dot") << QStringLiteral(".bashrc") << 1 << QStringLiteral(".bashrc (1)");
    QTest::newRow("chinese") << QStringLiteral("截图.png") << 12 << QStringLiteral("截图 (12).png");
}

void TestFileName::numbered()
{
    QFETCH(QString, name);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(FileName::numbered(name, n), expected);
    // The numbered name is used as a file name too, so it has to pass the same check as the
    // original.
    QVERIFY(FileName::isAcceptable(FileName::numbered(name, n)));
}

// Neither function under test needs an application object or an event loop, so none is created.
QTEST_APPLESS_MAIN(TestFileName)
#include "test_file_name.moc"
