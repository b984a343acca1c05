/*
 * Runs a stack of pages through pushes, pops, replacements and clears, and checks which page is on
 * top, which are hidden and which are destroyed. The other tests cover the back control in a
 * page's app bar, pages built from named routes, finding the navigator from a nested widget, and a
 * message bar that lives beside the navigator. Pages are created without a parent and handed to
 * the navigator, which disposes of the ones it removes. Checks on destroyed pages must come after
 * flushDeletes().
 */
#include "AppBar.h"
#include "IconButton.h"
#include "MessageBar.h"
#include "Navigator.h"
#include "RouteTable.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The object name is how operations() recognises the page on top of the stack.
QWidget *page(const QString &name, bool withBar = true)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *layout = new QVBoxLayout(w);
    if (withBar)
        layout->addWidget(new AppBar(name, w));
    return w;
}

void flushDeletes()
{
    // Naming the event type makes pending deleteLater() calls run now; ordinary event processing
    // at this level would leave them until control returns to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestNavigator : public QObject
{
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
    void backControlOnPushedPagesOnly();
    void namedRoutesBuildFreshPages();
    void ofFindsTheEnclosingNavigator();
    void messageBarOutlivesPageChanges();
    void newestMessageReplaces();
};

// Each script is a list of steps: "push X", "replace X", "clear X", "pop" (expects a page removed)
// or "pop-" (expects nothing removed). The result is the stack from bottom to top.
void TestNavigator::operations_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("stack");
    // Names of the pages that must be destroyed by the end of the script; every other page created
    // must still exist.
    QTest::addColumn<QStringList>("deleted");
    QTest::newRow("push two") << QStringList{"push a", "push b"} << QStringList{"a", "b"} << QStringList{};
    QTest::newRow("pop returns") << QStringList{"push a", "push b", "pop"} << QStringList{"a"} << QStringList{"b"};
    // The last page cannot be popped: pop() returns false and the stack keeps "a".
    QTest::newRow("root stays") << QStringList{"push a", "pop-"} << QStringList{"a"} << QStringList{};
    QTest::newRow("replace top") << QStringList{"push a", "push b", "replace c"} << QStringList{"a", "c"}
                                 << QStringList{"b"};
    QTest::newRow("replace root") << QStringList{"push a", "replace b"} << QStringList{"b"} << QStringList{"a"};
    // With nothing to replace, replaceTop() acts like a push.
    QTest::newRow("replace on empty") << QStringList{"replace a"} << QStringList{"a"} << QStringList{};
    QTest::newRow("clear") << QStringList{"push a", "push b", "push c", "clear d"} << QStringList{"d"}
                           << QStringList{"a", "b", "c"};
    // After the clear, "c" is the root, so it cannot be popped either.
    QTest::newRow("pop after clear") << QStringList{"push a", "push b", "clear c", "pop-"} << QStringList{"c"}
                                     << QStringList{"a", "b"};
}

void TestNavigator::operations()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stack);
    QFETCH(QStringList, deleted);

    Navigator nav;
    nav.resize(400, 300);
    nav.show();
    // A QPointer turns null when its page is destroyed, so deletion can be tested without touching
    // freed memory. The map is keyed by name, so a script must not use the same name twice.
    QMap<QString, QPointer<QWidget>> pages;
    for (const QString &step : steps) {
        // "push b" splits into op "push" and name "b"; "pop-" has no second part, so its name is
        // empty and no page is made.
        const QString op = step.section(' ', 0, 0);
        const QString name = step.section(' ', 1, 1);
        QWidget *w = name.isEmpty() ? nullptr : page(name);
        if (w)
            pages.insert(name, w);
        // Whatever is not push, replace or clear ends in pop(), which must return true for "pop"
        // and false for anything else. A misspelt step would therefore be run as "pop-".
        if (op == "push")
            nav.push(w);
        else if (op == "replace")
            nav.replaceTop(w);
        else if (op == "clear")
            nav.clearAndShow(w);
        else
            QCOMPARE(nav.pop(), op == "pop");
    }
    flushDeletes();

    QCOMPARE(nav.depth(), stack.size());
    QCOMPARE(nav.top()->objectName(), stack.last());
    QVERIFY(nav.top()->isVisible());
    for (const QString &name : pages.keys()) {
        const bool gone = deleted.contains(name);
        QVERIFY2(pages[name].isNull() == gone, qPrintable(name));
        // Pages kept below the top must be hidden: after "push a", "push b", page a exists but is
        // not visible.
        if (!gone && name != stack.last())
            QVERIFY2(!pages[name]->isVisible(), qPrintable(name + " visible below the top"));
    }
}

void TestNavigator::backControlOnPushedPagesOnly()
{
    Navigator nav;
    nav.show();
    QWidget *first = page("first");
    QWidget *second = page("second");
    nav.push(first);
    nav.push(second);
    QVERIFY(!first->findChild<AppBar *>()->isBackVisible());
    AppBar *bar = second->findChild<AppBar *>();
    QVERIFY(bar->isBackVisible());

    // The click pops the second page, which is then due for deletion, so neither it nor its bar is
    // used after this.
    QTest::mouseClick(bar->findChild<IconButton *>("appBarBack"), Qt::LeftButton);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top(), first);

    // A page that replaces the root has nothing to go back to.
    QWidget *replacement = page("replacement");
    nav.replaceTop(replacement);
    QVERIFY(!replacement->findChild<AppBar *>()->isBackVisible());
}

void TestNavigator::namedRoutesBuildFreshPages()
{
    RouteTable routes;
    // The builder runs once per pushNamed(), so the same name pushed twice gives two separate
    // pages.
    routes.add("/a", [] { return page("a"); });
    Navigator nav;
    // The navigator is given a pointer to the table, which is declared first and so outlives it.
    nav.setRoutes(&routes);
    QWidget *one = nav.pushNamed("/a");
    QWidget *two = nav.pushNamed("/a");
    QVERIFY(one && two);
    QVERIFY(one != two);
    QCOMPARE(nav.depth(), 2);
    // An unknown name returns null and leaves the stack as it was.
    QCOMPARE(nav.pushNamed("/missing"), nullptr);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(routes.names(), QStringList{"/a"});
}

void TestNavigator::ofFindsTheEnclosingNavigator()
{
    Navigator nav;
    QWidget *p = page("p");
    nav.push(p);
    // Placed inside the page's app bar, so the lookup has to climb through several parents to
    // reach the navigator.
    auto *deep = new QWidget(p->findChild<AppBar *>());
    QCOMPARE(Navigator::of(deep), &nav);
    QWidget outside;
    QCOMPARE(Navigator::of(&outside), nullptr);
}

void TestNavigator::messageBarOutlivesPageChanges()
{
    QWidget root;
    root.resize(600, 400);
    auto *layout = new QVBoxLayout(&root);
    auto *nav = new Navigator(&root);
    layout->addWidget(nav);
    // A child of the root, not of the navigator, so clearing the pages does not take it along.
    // Being a local declared after root, it is destroyed first and leaves root's child list before
    // root deletes its children.
    MessageBar bar(&root);
    // Short enough that the wait for hiding at the end stays brief, yet the bar has to remain
    // visible through the page change before it.
    bar.setDuration(300);
    root.show();
    nav->push(page("a"));

    MessageBar::post(QStringLiteral("已复制"));
    QVERIFY(bar.isVisible());
    nav->clearAndShow(page("b"));
    // Really destroys the old page, so the next check shows that the bar does not depend on it.
    flushDeletes();
    QVERIFY(bar.isVisible());
    QCOMPARE(bar.text(), QStringLiteral("已复制"));
    // It sits above the page, inside the window, at the bottom.
    QVERIFY(root.childAt(bar.geometry().center()) == &bar || bar.isAncestorOf(root.childAt(bar.geometry().center())));
    QVERIFY(root.rect().contains(bar.geometry()));
    QVERIFY(bar.geometry().bottom() > root.height() / 2);

    QTRY_VERIFY_WITH_TIMEOUT(!bar.isVisible(), 5000);
}

void TestNavigator::newestMessageReplaces()
{
    QWidget root;
    root.resize(600, 400);
    MessageBar bar(&root);
    root.show();
    QCOMPARE(MessageBar::instance(), &bar);
    bar.showMessage("first");
    bar.showMessage("second");
    QCOMPARE(bar.text(), QString("second"));
    QCOMPARE(bar.duration(), MessageBar::kDefaultDurationMs);
    int visibleBars = 0;
    // Counts every message bar under the root, so a second message shown in a bar of its own would
    // be noticed.
    for (auto *b : root.findChildren<MessageBar *>())
        visibleBars += b->isVisible();
    QCOMPARE(visibleBars, 1);
}

QTEST_MAIN(TestNavigator)
#include "test_navigator.moc"
