/*
 * Checks that a CollapsibleSection starts closed and that mouse, keyboard and accessibility
 * actions on its header open it. Each test builds a Fixture with the section in a shown window and
 * one field as its content, so the field's visibility and focus tell whether the content is really
 * reachable. Changes of state are also counted through expandedChanged.
 */
#include "CollapsibleSection.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class TestCollapsibleSection : public QObject
{
    Q_OBJECT
private slots:
    void opensCollapsedAndTogglesOnClick();
    void keyboardToggles_data();
    void keyboardToggles();
    void headerIsAnAccessibleButton();
};

namespace {
struct Fixture
{
    QWidget window;
    CollapsibleSection *section = new CollapsibleSection(QStringLiteral("服务器设置"), &window);
    QLineEdit *field = new QLineEdit(&window);

    Fixture()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(section);
        section->contentLayout()->addWidget(field);
        window.resize(360, 200);
        window.show();
    }
};
} // namespace

void TestCollapsibleSection::opensCollapsedAndTogglesOnClick()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QVERIFY(!f.section->isExpanded());
    // isVisible() is also false when a parent is hidden, so this holds whether the section hides
    // the field itself or a container around it.
    QVERIFY(!f.field->isVisible());

    QSignalSpy changes(f.section, &CollapsibleSection::expandedChanged);
    QTest::mouseClick(f.section->header(), Qt::LeftButton);
    QVERIFY(f.section->isExpanded());
    QVERIFY(f.field->isVisible());
    QTest::mouseClick(f.section->header(), Qt::LeftButton);
    QVERIFY(!f.field->isVisible());
    // One signal for each click, carrying the new state: true for the opening, then false for the
    // closing.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    // Setting the same state again is no change.
    f.section->setExpanded(false);
    QCOMPARE(changes.count(), 2);
}

void TestCollapsibleSection::keyboardToggles_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own row.
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
}

void TestCollapsibleSection::keyboardToggles()
{
    QFETCH(int, key);
    Fixture f;
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.section->header()->setFocus();
    QVERIFY(f.section->header()->hasFocus());
    QTest::keyClick(f.section->header(), Qt::Key(key));
    QVERIFY(f.section->isExpanded());
    // Tab moves on into the content once it shows.
    QTest::keyClick(f.section->header(), Qt::Key_Tab);
    QVERIFY(f.field->hasFocus());
}

void TestCollapsibleSection::headerIsAnAccessibleButton()
{
    Fixture f;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(f.section->header());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("服务器设置"));
    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Polled because a press through Qt's accessibility interface can run as an animated click
    // that ends only in the event loop.
    QTRY_VERIFY(f.section->isExpanded());
}

QTEST_MAIN(TestCollapsibleSection)
#include "test_collapsible_section.moc"
