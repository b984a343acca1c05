// The picture quality a host codes at for the viewers it serves.
#include "QualitySelection.h"

#include <QtTest>

class TestQualitySelection : public QObject
{
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<QList<int>>("requests"); // per viewer; 0: asked for none
        QTest::addColumn<int>("chosen");
        QTest::newRow("no viewer") << QList<int>{} << 2;
        QTest::newRow("one viewer that asked for none") << QList<int>{0} << 2;
        QTest::newRow("one viewer, low") << QList<int>{1} << 1;
        QTest::newRow("one viewer, lossless") << QList<int>{4} << 4;
        QTest::newRow("highest of several") << QList<int>{1, 3, 2} << 3;
        QTest::newRow("low beside one that asked for none") << QList<int>{1, 0} << 1;
        QTest::newRow("everyone lossless") << QList<int>{4, 4} << 4;
        // An older viewer cannot read lossless frames: the best it can read instead.
        QTest::newRow("lossless beside one that asked for none") << QList<int>{4, 0} << 3;
        QTest::newRow("lossless beside one that asked for none, listed first") << QList<int>{0, 1, 4} << 3;
    }

    void choose()
    {
        QFETCH(QList<int>, requests);
        QFETCH(int, chosen);
        QCOMPARE(QualitySelection::choose(requests), chosen);
    }
};

QTEST_GUILESS_MAIN(TestQualitySelection)
#include "test_quality_selection.moc"
