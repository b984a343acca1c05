/*
 * Drives a bar of three destinations the way a user would, by mouse, keyboard and the
 * accessibility interface, and checks which one ends up current. The tests compare the bar's index
 * with the checked, focused or selected state of the destinations, because the two must always
 * agree. Every test that needs a bar builds its own Fixture, so no choice or focus carries over.
 * The key tests must wait for an active window before they set focus; the click test only needs an
 * exposed one.
 */
#include "NavigationBar.h"
#include "NavigationDestination.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class TestNavigationBar : public QObject
{
    Q_OBJECT
private slots:
    void firstDestinationIsCurrent();
    void clickChooses();
    void keyboardChooses_data();
    void keyboardChooses();
    void tabReachesEveryDestination();
    void destinationsAreAccessibleTabs();
};

namespace {
struct Fixture
{
    QWidget window;
    // Declared after window because its initialiser takes the window's address. The window is its
    // parent and deletes it.
    NavigationBar *bar = new NavigationBar(&window);

    Fixture()
    {
        auto *layout = new QVBoxLayout(&window);
        // The stretch takes the spare height, which pushes the bar to the bottom edge.
        layout->addStretch(1);
        layout->addWidget(bar);
        bar->addDestination(QStringLiteral("devices"), QStringLiteral("设备"));
        bar->addDestination(QStringLiteral("dialpad"), QStringLiteral("连接"));
        bar->addDestination(QStringLiteral("settings"), QStringLiteral("我的"));
        window.resize(400, 300);
        window.show();
    }
};
} // namespace

void TestNavigationBar::firstDestinationIsCurrent()
{
    Fixture f;
    QCOMPARE(f.bar->count(), 3);
    QCOMPARE(f.bar->currentIndex(), 0);
    QVERIFY(f.bar->destination(0)->isChecked());
    QVERIFY(!f.bar->destination(1)->isChecked());
    QCOMPARE(f.bar->destination(2)->text(), QStringLiteral("我的"));
    // One past the last index gives null.
    QVERIFY(!f.bar->destination(3));
}

void TestNavigationBar::clickChooses()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QSignalSpy changes(f.bar, &NavigationBar::currentChanged);
    QTest::mouseClick(f.bar->destination(2), Qt::LeftButton);
    QCOMPARE(f.bar->currentIndex(), 2);
    QVERIFY(f.bar->destination(2)->isChecked());
    QVERIFY(!f.bar->destination(0)->isChecked());
    // Clicking the current one again is no change.
    QTest::mouseClick(f.bar->destination(2), Qt::LeftButton);
    QVERIFY(f.bar->destination(2)->isChecked());
    // Two clicks but one signal, and its argument is the new index, 2.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toInt(), 2);
}

void TestNavigationBar::keyboardChooses_data()
{
    QTest::addColumn<int>("focusOn");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    // The current index starts at 0, so this row shows that Space chooses the focused destination,
    // not the current one.
    QTest::newRow("space") << 1 << int(Qt::Key_Space) << 1;
    QTest::newRow("enter") << 2 << int(Qt::Key_Return) << 2;
    QTest::newRow("right") << 0 << int(Qt::Key_Right) << 1;
    // With three destinations, a step left from 0 lands on 2, and a step right from 2 lands on 0.
    QTest::newRow("left wraps") << 0 << int(Qt::Key_Left) << 2;
    QTest::newRow("right wraps") << 2 << int(Qt::Key_Right) << 0;
}

void TestNavigationBar::keyboardChooses()
{
    QFETCH(int, focusOn);
    QFETCH(int, key);
    QFETCH(int, expected);
    Fixture f;
    f.window.activateWindow();
    // A widget reports hasFocus() only while its window is active, so the focus checks depend on
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.bar->destination(focusOn)->setFocus();
    QTest::keyClick(f.bar->destination(focusOn), Qt::Key(key));
    QCOMPARE(f.bar->currentIndex(), expected);
    // Focus must follow the choice. In the "right wraps" row the expected index 0 is also the
    // starting one, so this check is what shows that the key moved anything.
    QVERIFY(f.bar->destination(expected)->hasFocus());
}

void TestNavigationBar::tabReachesEveryDestination()
{
    Fixture f;
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.bar->destination(0)->setFocus();
    // The key goes to whatever holds focus, so the second Tab starts from where the first one
    // landed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.bar->destination(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.bar->destination(2));
}

void TestNavigationBar::destinationsAreAccessibleTabs()
{
    Fixture f;
    for (int i = 0; i < f.bar->count(); ++i) {
        QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(f.bar->destination(i));
        QVERIFY(tab);
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QCOMPARE(tab->text(QAccessible::Name), f.bar->destination(i)->text());
        // The state flags are bit-fields, so the cast gives QCOMPARE two bools to compare.
        QCOMPARE(bool(tab->state().selected), i == 0);
    }
    QAccessibleInterface *last = QAccessible::queryAccessibleInterface(f.bar->destination(2));
    QVERIFY(last->actionInterface());
    QCOMPARE(last->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
    // Pressing through the accessibility interface must change the same index a mouse click does.
    last->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(f.bar->currentIndex(), 2);
    QVERIFY(last->state().selected);
}

QTEST_MAIN(TestNavigationBar)
#include "test_navigation_bar.moc"
