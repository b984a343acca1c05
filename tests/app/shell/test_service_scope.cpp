#include "ServiceScope.h"

#include <QtTest>

namespace {

// Shared by all tests here and written from destructors too, so it must be emptied before each
// test and after any setup whose "make" lines are not wanted.
QStringList g_log;

class Probe : public QObject
{
public:
    explicit Probe(QString name)
        : m_name(std::move(name))
    {
        g_log << "make " + m_name;
    }
    ~Probe() override { g_log << "end " + m_name; }

private:
    QString m_name;
};

class First : public Probe
{
public:
    First()
        : Probe("first")
    {
    }
};

class Second : public Probe
{
public:
    Second()
        : Probe("second")
    {
    }
};

class Unregistered : public QObject
{
};

// First is registered before Second; the tests rely on this order, both for index 0 of the
// registrations and for telling creation order from registration order.
void registerBoth(ServiceScope &scope)
{
    scope.add<First>([] { return new First; });
    scope.add<Second>([] { return new Second; });
}

} // namespace

class TestServiceScope : public QObject
{
    Q_OBJECT
private slots:
    void init() { g_log.clear(); }
    void createdOnFirstAccessOnly();
    void endsNewestFirst_data();
    void endsNewestFirst();
    void factoryMayUseAnotherService();
    void firstScopeIsTheAppWideOne();
};

void TestServiceScope::createdOnFirstAccessOnly()
{
    ServiceScope scope;
    registerBoth(scope);
    QCOMPARE(scope.registrations().size(), std::size_t(2));
    QCOMPARE(scope.registrations()[0], std::type_index(typeid(First)));
    QVERIFY(g_log.isEmpty());
    QVERIFY(!scope.isCreated<First>());

    Second *second = scope.get<Second>();
    QVERIFY(second);
    QCOMPARE(scope.get<Second>(), second);
    QCOMPARE(service<Second>(), second);
    QVERIFY(!scope.isCreated<First>());
    QCOMPARE(g_log, QStringList{"make second"});
    QCOMPARE(scope.get<Unregistered>(), nullptr);

    // A second registration of a type does not replace the first.
    scope.add<Second>([] { return new Second; });
    QCOMPARE(scope.get<Second>(), second);
}

void TestServiceScope::endsNewestFirst_data()
{
    QTest::addColumn<QStringList>("access");
    QTest::addColumn<QStringList>("ends");
    QTest::newRow("registration order") << QStringList{"first", "second"} << QStringList{"end second", "end first"};
    // Registration is still first, second, so this row shows that creation order decides: second
    // is made first and therefore ends last.
    QTest::newRow("reverse order") << QStringList{"second", "first"} << QStringList{"end first", "end second"};
    // Asking twice must yield one instance, hence a single "end first" and nothing for the
    // untouched Second.
    QTest::newRow("one used") << QStringList{"first", "first"} << QStringList{"end first"};
    QTest::newRow("none used") << QStringList{} << QStringList{};
}

void TestServiceScope::endsNewestFirst()
{
    QFETCH(QStringList, access);
    QFETCH(QStringList, ends);
    {
        ServiceScope scope;
        registerBoth(scope);
        for (const QString &name : access)
            name == "first" ? static_cast<void>(scope.get<First>()) : static_cast<void>(scope.get<Second>());
        // Drops the "make" lines, leaving only what the scope's destruction logs at the closing
        // brace.
        g_log.clear();
    }
    QCOMPARE(g_log, ends);
}

void TestServiceScope::factoryMayUseAnotherService()
{
    {
        ServiceScope scope;
        scope.add<First>([] { return new First; });
        // The factory runs inside the outer get<Second>(), so First is complete before Second's
        // constructor starts.
        scope.add<Second>([&scope] {
            scope.get<First>();
            // Registrations made while a factory runs must not disturb the one being built.
            scope.add<Unregistered>([] { return new Unregistered; });
            return new Second;
        });
        QVERIFY(scope.get<Second>());
        QVERIFY(scope.isCreated<First>());
        QCOMPARE(scope.get<Second>(), scope.get<Second>());
        g_log.clear();
    }
    // Second was finished after First, so it ends before the service it relies on.
    QCOMPARE(g_log, (QStringList{"end second", "end first"}));
}

void TestServiceScope::firstScopeIsTheAppWideOne()
{
    QCOMPARE(ServiceScope::current(), nullptr);
    QCOMPARE(service<First>(), nullptr);
    {
        ServiceScope outer;
        ServiceScope inner;
        // A later scope does not take over while the first is alive. Inner is destroyed before
        // outer, and afterwards no scope is current.
        QCOMPARE(ServiceScope::current(), &outer);
    }
    QCOMPARE(ServiceScope::current(), nullptr);
}

QTEST_GUILESS_MAIN(TestServiceScope)
#include "test_service_scope.moc"
