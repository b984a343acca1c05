// One link's share of the clipboard, with a plain text standing in for each side's clipboard:
// what travels between two sides with their switches set either way, the bound on a text's
// size, what a hostile or confused other side gets for its messages, and that a text taken
// from the other side is never announced back.
#include "ClipboardMessage.h"
#include "ClipboardSync.h"
#include "PeerMessage.h"

#include <QtTest>

namespace {

// One side: its switch, its clipboard and what it sent. A text received is put on the
// clipboard, which reports the change back as the system clipboard does.
struct Side
{
    explicit Side(bool on)
        : on(on)
    {
        sync.setSwitch([this] { return this->on; });
        QObject::connect(&sync, &ClipboardSync::messageReady, [this](const QByteArray &payload) { sent << payload; });
        QObject::connect(&sync, &ClipboardSync::textReceived, [this](const QString &text) {
            ++received;
            copy(text);
        });
    }
    ClipboardSync::Offer copy(const QString &text)
    {
        clipboard = text;
        return sync.offer(text);
    }

    bool on;
    ClipboardSync sync;
    QString clipboard;
    QList<QByteArray> sent;
    int received = 0;
};

// Hands every message each side sent to the other until neither has anything left to say;
// how many were carried.
int carry(Side &a, Side &b)
{
    int carried = 0;
    while (!a.sent.isEmpty() || !b.sent.isEmpty()) {
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            const QList<QByteArray> messages = std::exchange(from->sent, {});
            for (const QByteArray &message : messages) {
                to->sync.take(message);
                ++carried;
            }
        }
        if (carried > 100)
            break; // going round
    }
    return carried;
}

QByteArray textMessage(qint64 id, const QString &text)
{
    return ClipboardMessage::text(id, text);
}

} // namespace

class TestClipboardSync : public QObject
{
    Q_OBJECT

private slots:
    void copyTravelsOnlyWithBothSwitchesOn_data();
    void copyTravelsOnlyWithBothSwitchesOn();
    void sizeBound_data();
    void sizeBound();
    void tooLargeWithdrawsTheEarlierOffer();
    void hostileMessages_data();
    void hostileMessages();
    void noEchoAndBothWays();
    void newerAnnouncementWins();
    void resetForgetsTheLastLink();
};

void TestClipboardSync::copyTravelsOnlyWithBothSwitchesOn_data()
{
    QTest::addColumn<bool>("copierOn");
    QTest::addColumn<bool>("otherOn");
    QTest::addColumn<int>("messages");
    QTest::newRow("both on") << true << true << 3;
    QTest::newRow("copier off") << false << true << 0;
    QTest::newRow("other off") << true << false << 1; // the announcement, left unanswered
    QTest::newRow("both off") << false << false << 0;
}

void TestClipboardSync::copyTravelsOnlyWithBothSwitchesOn()
{
    QFETCH(bool, copierOn);
    QFETCH(bool, otherOn);
    QFETCH(int, messages);
    Side copier(copierOn);
    Side other(otherOn);
    other.clipboard = QStringLiteral("kept");
    const QString text = QStringLiteral("你好，世界 🌏");
    QCOMPARE(copier.copy(text), copierOn ? ClipboardSync::Offer::Announced : ClipboardSync::Offer::Off);

    QCOMPARE(carry(copier, other), messages);
    const bool travels = copierOn && otherOn;
    QCOMPARE(other.clipboard, travels ? text : QStringLiteral("kept"));
    QCOMPARE(other.received, travels ? 1 : 0);
    // A side switched off says nothing, whatever comes in.
    if (!otherOn) {
        other.sync.take(ClipboardMessage::notify(1));
        other.sync.take(ClipboardMessage::request(1));
        other.sync.take(textMessage(1, text));
        QVERIFY(other.sent.isEmpty());
        QCOMPARE(other.received, 0);
    }
}

void TestClipboardSync::sizeBound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ClipboardSync::Offer>("offer");
    const qsizetype bound = ClipboardMessage::kMaxTextBytes;
    QTest::newRow("at the bound") << QString(bound, QLatin1Char('a')) << ClipboardSync::Offer::Announced;
    QTest::newRow("one byte over") << QString(bound + 1, QLatin1Char('a')) << ClipboardSync::Offer::TooLarge;
    // A third of the bound in characters is over it in UTF-8.
    QTest::newRow("wide characters over") << QString(bound / 3 + 1, QChar(0x6587)) << ClipboardSync::Offer::TooLarge;
    QTest::newRow("emoji at the bound") << QString::fromUtf8("😀").repeated(bound / 4)
                                        << ClipboardSync::Offer::Announced;
    QTest::newRow("empty") << QString() << ClipboardSync::Offer::Nothing;
}

void TestClipboardSync::sizeBound()
{
    QFETCH(QString, text);
    QFETCH(ClipboardSync::Offer, offer);
    Side copier(true);
    Side other(true);
    QCOMPARE(copier.copy(text), offer);
    if (offer != ClipboardSync::Offer::Announced) {
        QVERIFY(copier.sent.isEmpty());
        return;
    }
    carry(copier, other);
    QCOMPARE(other.clipboard, text);
}

void TestClipboardSync::tooLargeWithdrawsTheEarlierOffer()
{
    Side copier(true);
    copier.copy(QStringLiteral("small"));
    QCOMPARE(copier.copy(QString(ClipboardMessage::kMaxTextBytes + 1, QLatin1Char('b'))),
             ClipboardSync::Offer::TooLarge);
    copier.sent.clear();
    // The small text is no longer on this clipboard: asking for it gets nothing.
    QVERIFY(copier.sync.take(ClipboardMessage::request(1)));
    QVERIFY(copier.sent.isEmpty());
}

void TestClipboardSync::hostileMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("incoming");
    QTest::addColumn<int>("answers");     // messages this side sends back
    QTest::addColumn<QString>("received"); // what lands on its clipboard
    QTest::addColumn<bool>("expecting");  // a large message is still awaited

    // This side announced its clipboard as id 1 before these come in.
    const QString hello = QStringLiteral("hello");
    QTest::newRow("text nobody asked for") << QList<QByteArray>{textMessage(1, hello)} << 0 << QString() << false;
    QTest::newRow("text for an unknown id")
        << QList<QByteArray>{ClipboardMessage::notify(5), textMessage(6, hello)} << 1 << QString() << true;
    QTest::newRow("text before its announcement")
        << QList<QByteArray>{textMessage(5, hello), ClipboardMessage::notify(5)} << 1 << QString() << true;
    QTest::newRow("text twice") << QList<QByteArray>{ClipboardMessage::notify(5), textMessage(5, hello),
                                                     textMessage(5, QStringLiteral("again"))}
                                << 1 << hello << false;
    QTest::newRow("request for an unknown id") << QList<QByteArray>{ClipboardMessage::request(9)} << 0 << QString()
                                               << false;
    QTest::newRow("the same request again and again")
        << QList<QByteArray>{ClipboardMessage::request(1), ClipboardMessage::request(1), ClipboardMessage::request(1)}
        << 1 << QString() << false;
    QTest::newRow("malformed id") << QList<QByteArray>{QByteArray(R"({"type":"clipboard_request","id":"1"})")} << 0
                                  << QString() << false;
    QTest::newRow("text that is no UTF-8")
        << QList<QByteArray>{ClipboardMessage::notify(5),
                             QByteArray(R"({"type":"clipboard_text","id":5,"data":"wMA="})")}
        << 1 << QString() << true;
    QTest::newRow("a flood of announcements")
        << QList<QByteArray>(200, ClipboardMessage::notify(7)) << 200 << QString() << true;
}

void TestClipboardSync::hostileMessages()
{
    QFETCH(QList<QByteArray>, incoming);
    QFETCH(int, answers);
    QFETCH(QString, received);
    QFETCH(bool, expecting);
    Side side(true);
    side.copy(QStringLiteral("mine"));
    side.sent.clear();
    for (const QByteArray &payload : std::as_const(incoming))
        QVERIFY(side.sync.take(payload));
    QCOMPARE(side.sent.size(), answers);
    QCOMPARE(side.received, received.isEmpty() ? 0 : 1);
    QCOMPARE(side.clipboard, received.isEmpty() ? QStringLiteral("mine") : received);
    QCOMPARE(side.sync.expectingLargeMessage(), expecting);
    for (const QByteArray &answer : std::as_const(side.sent))
        QVERIFY(answer.size() <= qsizetype(PeerMessage::InputEventBound) || answer.contains("clipboard_text"));
}

// Large messages are read only while one is awaited; until then they are not the clipboard's.
void TestClipboardSync::newerAnnouncementWins()
{
    Side side(true);
    const QString large(4000, QLatin1Char('L'));
    QVERIFY(!side.sync.take(textMessage(1, large)));
    side.sync.take(ClipboardMessage::notify(1));
    side.sync.take(ClipboardMessage::notify(2));
    QVERIFY(side.sync.expectingLargeMessage());
    // The answer to the first request comes after the second announcement: not taken.
    QVERIFY(side.sync.take(textMessage(1, large)));
    QCOMPARE(side.received, 0);
    QVERIFY(side.sync.take(textMessage(2, large + QLatin1Char('2'))));
    QCOMPARE(side.clipboard, large + QLatin1Char('2'));
    QVERIFY(!side.sync.expectingLargeMessage());
    QVERIFY(!side.sync.take(textMessage(3, large)));
}

void TestClipboardSync::noEchoAndBothWays()
{
    Side viewer(true);
    Side host(true);
    viewer.copy(QStringLiteral("从主控端复制"));
    QCOMPARE(carry(viewer, host), 3);
    QCOMPARE(host.clipboard, QStringLiteral("从主控端复制"));
    // The host's clipboard took it and reported a change: announced to nobody.
    QVERIFY(host.sent.isEmpty() && viewer.sent.isEmpty());

    host.copy(QStringLiteral("从被控端复制 🙂"));
    QCOMPARE(carry(viewer, host), 3);
    QCOMPARE(viewer.clipboard, QStringLiteral("从被控端复制 🙂"));
    // The first text again on the viewer is news now: the host holds something else.
    QCOMPARE(viewer.copy(QStringLiteral("从主控端复制")), ClipboardSync::Offer::Announced);
    QCOMPARE(carry(viewer, host), 3);
    QCOMPARE(host.clipboard, QStringLiteral("从主控端复制"));
    QCOMPARE(host.received, 2);
    QCOMPARE(viewer.received, 1);
}

void TestClipboardSync::resetForgetsTheLastLink()
{
    Side side(true);
    side.copy(QStringLiteral("offered before"));
    side.sync.take(ClipboardMessage::notify(4));
    side.sent.clear();
    side.sync.reset();
    QVERIFY(!side.sync.expectingLargeMessage());
    side.sync.take(ClipboardMessage::request(1));
    side.sync.take(textMessage(4, QStringLiteral("late")));
    QVERIFY(side.sent.isEmpty());
    QCOMPARE(side.received, 0);
}

QTEST_GUILESS_MAIN(TestClipboardSync)
#include "test_clipboard_sync.moc"
