/*
 * Checks how an avatar picks and shows its letter, icon or emoji, and how a status chip's colours
 * follow its tone and the theme. Letters are compared both through the static helper and through a
 * widget, while the emoji is rendered off screen and its pixels counted. Accessible names are read
 * through the accessibility interface, and the icon font is registered once before any test runs.
 */
#include "Avatar.h"
#include "Fonts.h"
#include "StatusChip.h"
#include "Theme.h"

#include <QAccessible>
#include <QImage>
#include <QtTest>

class TestAvatar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void letterOfAName_data();
    void letterOfAName();
    void kindsAndAccessibleText();
    void emojiIsDrawnInColour();
    void chipTones();
};

void TestAvatar::initTestCase()
{
    QVERIFY(Fonts::registerIconFont());
}

void TestAvatar::letterOfAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::newRow("lower-case latin") << "alice"
                                      << "A";
    QTest::newRow("upper-case latin") << "Bob"
                                      << "B";
    QTest::newRow("chinese") << "李雷"
                             << "李";
    // An empty name has no first character, so a question mark takes its place.
    QTest::newRow("empty") << ""
                           << "?";
    QTest::newRow("digit") << "7zip"
                           << "7";
    // This character takes two UTF-16 units in a QString; taking just the first would leave half a
    // surrogate pair.
    QTest::newRow("outside the basic plane") << "\U0001D49Cbc"
                                             << "\U0001D49C";
    QTest::newRow("accented") << "émile"
                              << "É";
    // The letter is a base plus a combining accent, two code points shown as one character. Both
    // must be kept while the base is upper-cased.
    QTest::newRow("combining mark") << "e\u0301va"
                                    << "E\u0301";
    QTest::newRow("CJK outside the basic plane") << "𠀀x"
                                                 << "𠀀";
    QTest::newRow("digit before letters") << "7up"
                                          << "7";
}

void TestAvatar::letterOfAName()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QCOMPARE(Avatar::letterFor(name), letter);
    Avatar avatar(32);
    avatar.setLetterOf(name);
    QCOMPARE(avatar.kind(), Avatar::Kind::Letter);
    QCOMPARE(avatar.content(), letter);
    // The constructor argument is half the side: 32 gives a 64 by 64 widget.
    QCOMPARE(avatar.size(), QSize(64, 64));
}

void TestAvatar::kindsAndAccessibleText()
{
    Avatar avatar(20);
    avatar.setIconName(QStringLiteral("person"));
    QCOMPARE(avatar.kind(), Avatar::Kind::Icon);
    // The same widget is reused on purpose: the emoji must replace the icon set before it, in the
    // kind and in the accessible name.
    avatar.setEmoji(QStringLiteral("\U0001F427"));
    QCOMPARE(avatar.kind(), Avatar::Kind::Emoji);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&avatar);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("\U0001F427"));
}

void TestAvatar::emojiIsDrawnInColour()
{
    // The penguin of the colour emoji font has orange feet and beak: a grey avatar would mean
    // the family fell back to a monochrome font or to nothing.
    Avatar avatar(40);
    avatar.setColors(Qt::white, Qt::black);
    avatar.setEmoji(QStringLiteral("\U0001F427"));
    QImage image(avatar.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and leftover pixels could be counted as coloured.
    image.fill(Qt::transparent);
    avatar.render(&image);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Nearly opaque pixels with clear saturation count; white,
            // black and grey have saturation 0, so the avatar's own colours add nothing.
            coloured += c.alpha() > 200 && c.hsvSaturation() > 120;
        }
    }
    QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
}

void TestAvatar::chipTones()
{
    Theme theme(0xFF22D3EE);
    StatusChip chip(QStringLiteral("在线"), StatusChip::Tone::Positive);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&chip);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("在线"));
    const QColor onlineDot = chip.dotColor();
    QVERIFY(onlineDot.green() > onlineDot.red());
    chip.setStatus(QStringLiteral("离线"), StatusChip::Tone::Neutral);
    QCOMPARE(chip.text(), QStringLiteral("离线"));
    const QColor offlineDot = chip.dotColor();
    QCOMPARE(offlineDot.red(), offlineDot.green()); // grey
    // The text keeps its contrast on the dark theme.
    const QColor lightText = chip.textColor();
    theme.setBrightness(Brightness::Dark);
    QVERIFY(chip.textColor().lightness() > lightText.lightness());
}

QTEST_MAIN(TestAvatar)
#include "test_avatar.moc"
