// The host's per-viewer input queue and the record of what a viewer holds down.
#include "HeldInput.h"
#include "InputEvent.h"
#include "ViewerInput.h"

#include <QtTest>

namespace {

// Shorthand that turns JSON text into the event type that both ViewerInput::push() and
// HeldInput::applied() take.
InputEvent classified(const QString &text)
{
    return InputEvent::classify(text);
}

// The two arg() calls fill %1 and then %2, so move(1, 2) gives {"type":"mouse_move","x":1,"y":2}.
QString move(int x, int y)
{
    return QStringLiteral(R"({"type":"mouse_move","x":%1,"y":%2})").arg(x).arg(y);
}

// Reduces events to their texts, so that a drained queue can be compared with a QStringList of
// expected JSON.
QStringList texts(const QList<InputEvent> &events)
{
    QStringList out;
    for (const InputEvent &e : events)
        out.append(e.text);
    return out;
}

} // namespace

// Lets Qt Test hold the enum as a column type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(InputEvent::Kind)

class TestViewerInput : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first to fill the table, then runs the slot it is named
    // after once per row.
    void classifies_data();
    void classifies();
    void consecutiveMovesMerge_data();
    void consecutiveMovesMerge();
    void wakesOncePerBatch();
    void refusesPastTheBound();
    void closedQueueDropsAndRefuses();
    void releasesWhatIsHeld_data();
    void releasesWhatIsHeld();
    void releaseLeavesOutWhatOthersHold();
};

void TestViewerInput::classifies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<InputEvent::Kind>("kind");
    QTest::addColumn<QString>("name");
    using Kind = InputEvent::Kind;
    QTest::newRow("move") << move(1, 2) << Kind::Move << "";
    QTest::newRow("key down") << R"({"type":"key_down","key":"shift"})" << Kind::KeyDown << "shift";
    // The type comes second here: the order of the members must not matter.
    QTest::newRow("key up") << R"({"key":"a","type":"key_up"})" << Kind::KeyUp << "a";
    QTest::newRow("button down") << R"({"type":"mouse_down","button":"left"})" << Kind::ButtonDown << "left";
    QTest::newRow("button up") << R"({"type":"mouse_up","button":"right"})" << Kind::ButtonUp << "right";
    // An object with a textual but unfamiliar type is Other, which is kept apart from the Unusable
    // input below.
    QTest::newRow("unknown type") << R"({"type":"wheel","dy":1})" << Kind::Other << "";
    // Valid JSON that even contains a known type name, but an array has no members to read.
    QTest::newRow("not an object") << R"(["key_down"])" << Kind::Unusable << "";
    QTest::newRow("not JSON") << "key_down a" << Kind::Unusable << "";
    QTest::newRow("empty") << "" << Kind::Unusable << "";
    QTest::newRow("no type") << R"({"key":"a"})" << Kind::Unusable << "";
    QTest::newRow("type not text") << R"({"type":3})" << Kind::Unusable << "";
}

void TestViewerInput::classifies()
{
    QFETCH(QString, text);
    QFETCH(InputEvent::Kind, kind);
    QFETCH(QString, name);
    // This local hides the helper of the same name, hence the direct call to
    // InputEvent::classify().
    const InputEvent classified = InputEvent::classify(text);
    QCOMPARE(classified.kind, kind);
    QCOMPARE(classified.name, name);
    // The text is kept unchanged even for unusable input. The queue tests rely on this when they
    // compare texts.
    QCOMPARE(classified.text, text);
}

void TestViewerInput::consecutiveMovesMerge_data()
{
    const QString down = R"({"type":"mouse_down","button":"left"})";
    const QString up = R"({"type":"mouse_up","button":"left"})";
    QTest::addColumn<QStringList>("pushed");
    QTest::addColumn<QStringList>("pending");
    // Each move replaces the one waiting before it, so (1,1), (2,2), (3,3) leave just (3,3).
    QTest::newRow("moves only") << QStringList{move(1, 1), move(2, 2), move(3, 3)} << QStringList{move(3, 3)};
    // A drag keeps where it was pressed and where it was released.
    QTest::newRow("drag") << QStringList{move(1, 1), down, move(2, 2), move(3, 3), up, move(4, 4)}
                          << QStringList{move(1, 1), down, move(3, 3), up, move(4, 4)};
    QTest::newRow("presses never merge") << QStringList{down, up, down, up} << QStringList{down, up, down, up};
}

void TestViewerInput::consecutiveMovesMerge()
{
    QFETCH(QStringList, pushed);
    QFETCH(QStringList, pending);
    ViewerInput input;
    // The first push answers WakeWorker and later ones may answer Queued, so only Overflow is
    // ruled out here.
    for (const QString &text : pushed)
        QVERIFY(input.push(classified(text)) != ViewerInput::Push::Overflow);
    QCOMPARE(texts(input.takeAll()), pending);
}

void TestViewerInput::wakesOncePerBatch()
{
    ViewerInput input;
    QCOMPARE(input.push(classified(move(1, 1))), ViewerInput::Push::WakeWorker);
    // The batch already has its wake-up, so this push must not ask for another. It also merges
    // with the first move, which is why two pushes yield one event below.
    QCOMPARE(input.push(classified(move(2, 2))), ViewerInput::Push::Queued);
    QCOMPARE(input.takeAll().size(), 1);
    // Taking the batch re-arms the wake-up. Without that, this event would sit in the queue with
    // nobody told.
    QCOMPARE(input.push(classified(move(3, 3))), ViewerInput::Push::WakeWorker);
}

void TestViewerInput::refusesPastTheBound()
{
    ViewerInput input;
    // A key press, because presses do not merge: moves would collapse into one entry and never
    // fill the queue.
    const QString press = R"({"type":"key_down","key":"a"})";
    for (int i = 0; i < ViewerInput::kBound; ++i)
        QVERIFY(input.push(classified(press)) != ViewerInput::Push::Overflow);
    // Exactly kBound presses are waiting, so this is the first one too many.
    QCOMPARE(input.push(classified(press)), ViewerInput::Push::Overflow);
    // The refused press was not stored and pushed nothing out. Draining then makes room again.
    QCOMPARE(input.takeAll().size(), ViewerInput::kBound);
    QVERIFY(input.push(classified(press)) != ViewerInput::Push::Overflow);
}

void TestViewerInput::closedQueueDropsAndRefuses()
{
    ViewerInput input;
    // Queued before close(), so that the empty takeAll() below proves that waiting events are
    // dropped.
    input.push(classified(move(1, 1)));
    input.close();
    QVERIFY(input.isClosed());
    QVERIFY(input.takeAll().isEmpty());
    QCOMPARE(input.push(classified(move(2, 2))), ViewerInput::Push::Closed);
}

void TestViewerInput::releasesWhatIsHeld_data()
{
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<QStringList>("releases");
    const QString shiftDown = R"({"type":"key_down","key":"shift"})";
    const QString shiftUp = R"({"type":"key_up","key":"shift"})";
    const QString leftDown = R"({"type":"mouse_down","button":"left"})";
    const QString leftUp = R"({"type":"mouse_up","button":"left"})";
    QTest::newRow("nothing held") << QStringList{move(1, 1)} << QStringList{};
    QTest::newRow("released already") << QStringList{shiftDown, shiftUp, leftDown, leftUp} << QStringList{};
    QTest::newRow("key and button") << QStringList{shiftDown, leftDown, move(5, 5)}
                                    << QStringList{leftUp, shiftUp}; // buttons first
    // Holding is a state, not a count: two presses followed by one release leave nothing held.
    QTest::newRow("pressed twice, released once") << QStringList{shiftDown, shiftDown, shiftUp} << QStringList{};
}

void TestViewerInput::releasesWhatIsHeld()
{
    QFETCH(QStringList, applied);
    QFETCH(QStringList, releases);
    HeldInput held;
    for (const QString &text : applied)
        held.applied(classified(text));
    // The callback tells whether somebody else holds the same input. Answering false means that
    // everything held gets released.
    const QStringList made = held.releases([](InputEvent::Kind, const QString &) { return false; });
    QCOMPARE(made.size(), releases.size());
    // Both sides are classified again and compared by kind and name, so the generated JSON may
    // order its members differently.
    for (int i = 0; i < made.size(); ++i) {
        const InputEvent got = classified(made.at(i));
        const InputEvent want = classified(releases.at(i));
        QCOMPARE(got.kind, want.kind);
        QCOMPARE(got.name, want.name);
    }
    // Making the releases does not clear the record: after "key and button" returns two of them,
    // isEmpty() must still be false.
    QCOMPARE(held.isEmpty(), releases.isEmpty());
}

void TestViewerInput::releaseLeavesOutWhatOthersHold()
{
    HeldInput held;
    held.applied(classified(R"({"type":"key_down","key":"shift"})"));
    held.applied(classified(R"({"type":"key_down","key":"a"})"));
    // The callback is asked about the press, KeyDown, not the release. Were it asked with KeyUp,
    // this one would answer false and shift would be released too, giving two texts instead of
    // one.
    const QStringList made = held.releases([](InputEvent::Kind kind, const QString &name) {
        return kind == InputEvent::Kind::KeyDown && name == QLatin1String("shift");
    });
    QCOMPARE(made.size(), 1);
    QCOMPARE(classified(made.first()).kind, InputEvent::Kind::KeyUp);
    QCOMPARE(classified(made.first()).name, QStringLiteral("a"));
}

QTEST_GUILESS_MAIN(TestViewerInput)
#include "test_viewer_input.moc"
