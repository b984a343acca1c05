/*
 * Checks a scrolling list that asks for a refresh when it is pulled down at the top, by drag or
 * wheel, or when F5 is pressed. The tests count refreshRequested signals and look at the pull
 * distance and the indicator. A refresh stays in progress until finishRefresh() is called, and
 * further requests are ignored until then. Fixture supplies the list and the hand-made drag and
 * wheel events; the tests wait for the window before sending input.
 */
#include "RefreshIndicator.h"
#include "RefreshList.h"
#include "TextButton.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

class TestRefreshList : public QObject
{
    Q_OBJECT
private slots:
    void itemsInOrderAndClear();
    void dragDownFromTheTopRefreshes();
    void shortDragSpringsBack();
    void pullOverAButtonDoesNotClickIt();
    void wheelAtTheTopRefreshes();
    void wheelBelowTheTopScrolls();
    void f5Refreshes();
    void oneRefreshAtATime();
};

namespace {
struct Fixture
{
    RefreshList list;
    // Plain pointers to the widgets handed to the list, in the order they were added; nothing here
    // deletes them.
    QList<TextButton *> buttons;

    // The default three buttons take 3 x 60 = 180 pixels of a 400 pixel list, while 20 take 1200
    // and force it to scroll.
    explicit Fixture(int items = 3)
    {
        for (int i = 0; i < items; ++i) {
            auto *button = new TextButton(QStringLiteral("条目 %1").arg(i));
            button->setFixedHeight(60);
            buttons.append(button);
            list.addItem(button);
        }
        list.resize(360, 400);
        list.show();
    }

    // Also finds the indicator while it is hidden, which the checks after a refresh rely on.
    RefreshIndicator *indicator() const { return list.findChild<RefreshIndicator *>(); }

    // A left-button drag from `from` down by `dy`, in steps, on `target`.
    void drag(QWidget *target, QPoint from, int dy)
    {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        for (int y = 10; y <= dy; y += 10) {
            // A move has no button of its own but must report the left one as held, or it would
            // not look like a drag. A dy of 60 gives moves at 10, 20 and so on up to 60, then the
            // release at 60. Events go straight to the target, so the path may run past its edge.
            QMouseEvent move(QEvent::MouseMove, from + QPoint(0, y), target->mapToGlobal(from + QPoint(0, y)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
        }
        QTest::mouseRelease(target, Qt::LeftButton, {}, from + QPoint(0, dy));
    }

    void wheel(int delta)
    {
        QWidget *viewport = list.viewport();
        const QPoint at(180, 380);
        // The pixel delta is left empty, so only the angle delta counts. A positive value turns
        // the wheel up, and 120 is one notch of an ordinary mouse wheel.
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
};
} // namespace

void TestRefreshList::itemsInOrderAndClear()
{
    Fixture f;
    QCOMPARE(f.list.count(), 3);
    QCOMPARE(f.list.item(0), f.buttons[0]);
    QCOMPARE(f.list.item(2), f.buttons[2]);
    QVERIFY(!f.list.item(3));
    // Compares positions as well as indexes, so the order on screen is checked too.
    QVERIFY(f.buttons[0]->y() < f.buttons[1]->y());
    f.list.clear();
    QCOMPARE(f.list.count(), 0);
    QVERIFY(!f.list.item(0));
}

void TestRefreshList::dragDownFromTheTopRefreshes()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // Goes 40 pixels beyond twice the trigger distance, so a pull that follows the pointer at only
    // half its travel still crosses the trigger.
    f.drag(f.list.viewport(), QPoint(180, 350), 2 * RefreshList::kTriggerDistance + 40);
    QCOMPARE(refresh.count(), 1);
    QVERIFY(f.list.isRefreshing());
    QVERIFY(f.indicator()->isVisible());
    QVERIFY(f.indicator()->isSpinning());
    f.list.finishRefresh();
    QVERIFY(!f.list.isRefreshing());
    QVERIFY(!f.indicator()->isVisible());
    // No events are processed after finishRefresh(), so the list must be back in place at once,
    // not after an animation.
    QCOMPARE(f.list.pullDistance(), 0);
}

void TestRefreshList::shortDragSpringsBack()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // Too short to trigger: the release must ask for nothing and return the pull to 0.
    f.drag(f.list.viewport(), QPoint(180, 350), 60);
    QCOMPARE(refresh.count(), 0);
    QCOMPARE(f.list.pullDistance(), 0);
    QVERIFY(!f.indicator()->isVisible());
}

void TestRefreshList::pullOverAButtonDoesNotClickIt()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QSignalSpy clicked(f.buttons[0], &TextButton::clicked);
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // The press lands on the button, yet the list must take over the gesture so that the release
    // is not a click.
    f.drag(f.buttons[0], QPoint(20, 20), 2 * RefreshList::kTriggerDistance + 40);
    QCOMPARE(refresh.count(), 1);
    QCOMPARE(clicked.count(), 0);
    // A plain click after the pull still clicks.
    f.list.finishRefresh();
    QTest::mouseClick(f.buttons[0], Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

void TestRefreshList::wheelAtTheTopRefreshes()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // One notch pulls the list without refreshing; the second brings the pull to the trigger. No
    // release is involved, so the wheel fires as soon as it gets there.
    f.wheel(120);
    QCOMPARE(refresh.count(), 0);
    QVERIFY(f.list.pullDistance() > 0);
    f.wheel(120);
    QCOMPARE(refresh.count(), 1);
    QVERIFY(f.list.isRefreshing());
}

void TestRefreshList::wheelBelowTheTopScrolls()
{
    Fixture f(20);
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QScrollBar *bar = f.list.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // Starts at the far end, so two notches up have room to scroll before reaching the top.
    bar->setValue(bar->maximum());
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // The same two notches that refresh at the top must only scroll here.
    f.wheel(120);
    f.wheel(120);
    QCOMPARE(refresh.count(), 0);
    QVERIFY(bar->value() < bar->maximum());
}

void TestRefreshList::f5Refreshes()
{
    Fixture f;
    f.list.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.list));
    f.buttons[1]->setFocus();
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    // Sent to a focused button inside the list, so the list must react to F5 even when an item has
    // the focus.
    QTest::keyClick(f.buttons[1], Qt::Key_F5);
    QCOMPARE(refresh.count(), 1);
}

void TestRefreshList::oneRefreshAtATime()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.list));
    QSignalSpy refresh(&f.list, &RefreshList::refreshRequested);
    f.list.startRefresh();
    f.list.startRefresh();
    // The second startRefresh() and this full drag both come during a refresh, so the count stays
    // at 1.
    f.drag(f.list.viewport(), QPoint(180, 350), 2 * RefreshList::kTriggerDistance + 40);
    QCOMPARE(refresh.count(), 1);
    f.list.finishRefresh();
    // Once finished, the list accepts a new request, which brings the count to 2.
    f.list.startRefresh();
    QCOMPARE(refresh.count(), 2);
}

QTEST_MAIN(TestRefreshList)
#include "test_refresh_list.moc"
