/*
 * Builds device cards from small JSON records and checks what each card makes of them: its status
 * chip, its symbol, its name and id texts, and how it answers clicks and assistive tools. The
 * data-driven tests take the record as JSON text in each row, and record() parses it just before a
 * card is built, so a row can leave a field out or give it the wrong JSON type. Nothing is shared
 * between tests, and their order does not matter.
 */
#include "Avatar.h"
#include "DeviceCard.h"
#include "StatusChip.h"

#include <QAccessible>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

class TestDeviceCard : public QObject
{
    Q_OBJECT
private slots:
    void onlineStatus_data();
    void onlineStatus();
    void osSymbols_data();
    void osSymbols();
    void textsOfARecord_data();
    void textsOfARecord();
    void wholeCardIsOneButton();
};

namespace {
// Malformed text gives a null document and from it an empty object, so a typing error in a row
// would behave like the row with {}.
QJsonObject record(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

void TestDeviceCard::onlineStatus_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("online");
    QTest::newRow("1") << QByteArray(R"({"status":1})") << true;
    // JSON has one number type, so 1.0 must count as online just as 1 does.
    QTest::newRow("1.0") << QByteArray(R"({"status":1.0})") << true;
    QTest::newRow("0") << QByteArray(R"({"status":0})") << false;
    QTest::newRow("2") << QByteArray(R"({"status":2})") << false;
    QTest::newRow("absent") << QByteArray(R"({})") << false;
    // No conversion happens: the text "1" and the value true both leave the device offline.
    QTest::newRow("text 1") << QByteArray(R"({"status":"1"})") << false;
    QTest::newRow("true") << QByteArray(R"({"status":true})") << false;
    QTest::newRow("null") << QByteArray(R"({"status":null})") << false;
}

void TestDeviceCard::onlineStatus()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, online);
    DeviceCard card(record(json));
    // The static answer and the card's chip are checked apart, so the two cannot drift from each
    // other.
    QCOMPARE(DeviceCard::isOnline(record(json)), online);
    QCOMPARE(card.statusChip()->text(), online ? QStringLiteral("在线") : QStringLiteral("离线"));
    QCOMPARE(card.statusChip()->tone(), online ? StatusChip::Tone::Positive : StatusChip::Tone::Neutral);
}

void TestDeviceCard::osSymbols_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("windows") << QByteArray(R"({"os_type":"windows"})") << QStringLiteral("\U0001F5A5");
    QTest::newRow("macos") << QByteArray(R"({"os_type":"macos"})") << QStringLiteral("\U0001F34E");
    QTest::newRow("linux") << QByteArray(R"({"os_type":"linux"})") << QStringLiteral("\U0001F427");
    QTest::newRow("android") << QByteArray(R"({"os_type":"android"})") << QStringLiteral("\U0001F916");
    QTest::newRow("ios") << QByteArray(R"({"os_type":"ios"})") << QStringLiteral("\U0001F4F1");
    // The match is case-sensitive: "Windows" gets the fallback symbol, not the one for "windows".
    QTest::newRow("Windows capital") << QByteArray(R"({"os_type":"Windows"})") << QStringLiteral("\U0001F4BB");
    QTest::newRow("unknown") << QByteArray(R"({"os_type":"unknown"})") << QStringLiteral("\U0001F4BB");
    QTest::newRow("absent") << QByteArray(R"({})") << QStringLiteral("\U0001F4BB");
    QTest::newRow("not text") << QByteArray(R"({"os_type":3})") << QStringLiteral("\U0001F4BB");
    // Blanks are not trimmed, so " linux" falls back as well.
    QTest::newRow("padded") << QByteArray(R"({"os_type":" linux"})") << QStringLiteral("\U0001F4BB");
}

void TestDeviceCard::osSymbols()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, symbol);
    DeviceCard card(record(json));
    QCOMPARE(card.avatar()->kind(), Avatar::Kind::Emoji);
    QCOMPARE(card.avatar()->content(), symbol);
}

void TestDeviceCard::textsOfARecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::newRow("full") << QByteArray(R"({"name":"主控端-ABCDEF","device_id":"42"})") << "主控端-ABCDEF"
                          << "ID: 42";
    // A numeric id must read as the text one does: 42 gives "ID: 42", with no decimals.
    QTest::newRow("numeric id") << QByteArray(R"({"name":"a","device_id":42})") << "a"
                                << "ID: 42";
    QTest::newRow("absent") << QByteArray(R"({})") << ""
                            << "ID: ";
}

void TestDeviceCard::textsOfARecord()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QString, id);
    DeviceCard card(record(json));
    QCOMPARE(card.text(), name);
    QCOMPARE(card.idText(), id);
    // idText() alone does not prove that the id is on screen; one label carrying exactly that text
    // is enough.
    bool shown = false;
    for (QLabel *label : card.findChildren<QLabel *>())
        shown |= label->text() == id;
    QVERIFY(shown);
}

void TestDeviceCard::wholeCardIsOneButton()
{
    DeviceCard card(record(R"({"name":"书房电脑","device_id":"7","status":1,"os_type":"linux"})"));
    card.resize(360, 80);
    card.show();
    // The layout must have placed the children before their geometry is used as click positions.
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QSignalSpy clicked(&card, &DeviceCard::clicked);
    // On the avatar, on the name and on the chip: each is part of the one button.
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.avatar()->geometry().center());
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.statusChip()->geometry().center());
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(card.width() / 2, card.height() / 2));
    QCOMPARE(clicked.count(), 3);
    // Qt keeps ownership of this interface, so the test must not delete it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&card);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("书房电脑"));
    QVERIFY(iface->text(QAccessible::Description).contains(QStringLiteral("在线")));
}

QTEST_MAIN(TestDeviceCard)
#include "test_device_card.moc"
