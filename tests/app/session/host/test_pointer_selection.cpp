// Where the host's pointer is shown for the one picture stream that all viewers share, and
// which of its moves are news to the viewers.
#include "PointerSelection.h"

#include <QtTest>

class TestPointerSelection : public QObject
{
    Q_OBJECT

private slots:
    void drawnIntoPicture_data()
    {
        QTest::addColumn<QList<bool>>("takesShapes"); // per connected viewer
        QTest::addColumn<bool>("drawn");
        // Nobody watches: the picture is as a newcomer expects it, pointer included.
        QTest::newRow("no viewer") << QList<bool>{} << true;
        QTest::newRow("one that draws it itself") << QList<bool>{true} << false;
        QTest::newRow("one that never said so") << QList<bool>{false} << true;
        QTest::newRow("all draw it themselves") << QList<bool>{true, true, true} << false;
        // An older viewer has no other way to see the pointer.
        QTest::newRow("one older among several") << QList<bool>{true, false, true} << true;
        QTest::newRow("older one listed first") << QList<bool>{false, true} << true;
    }

    void drawnIntoPicture()
    {
        QFETCH(QList<bool>, takesShapes);
        QFETCH(bool, drawn);
        QCOMPARE(PointerSelection::drawnIntoPicture(takesShapes), drawn);
    }

    void movedByInput_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("injected");
        QTest::addColumn<bool>("byInput");
        QTest::newRow("where the move went") << QPoint(400, 300) << QPoint(400, 300) << true;
        // A scaled-down stream maps positions to the screen and back.
        QTest::newRow("one pixel off by scaling") << QPoint(401, 299) << QPoint(400, 300) << true;
        QTest::newRow("moved on by a program") << QPoint(402, 300) << QPoint(400, 300) << false;
        QTest::newRow("warped far away") << QPoint(10, 10) << QPoint(400, 300) << false;
    }

    void movedByInput()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, injected);
        QFETCH(bool, byInput);
        QCOMPARE(PointerSelection::movedByInput(pointer, injected), byInput);
    }
};

QTEST_GUILESS_MAIN(TestPointerSelection)
#include "test_pointer_selection.moc"
