// The desktop preference through a real session bus: a small stand-in for the settings portal
// (no desktop portal runs on a test machine) answers Read and sends SettingChanged.
#include "SystemColorScheme.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(Brightness)

namespace {
const char kService[] = "org.freedesktop.portal.Desktop";
const char kPath[] = "/org/freedesktop/portal/desktop";
const char kInterface[] = "org.freedesktop.portal.Settings";

class PortalSettings : public QObject
{
    Q_OBJECT
public:
    uint colorScheme = 0;
};

class PortalSettingsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit PortalSettingsAdaptor(PortalSettings *settings)
        : QDBusAbstractAdaptor(settings)
        , m_settings(settings)
    {
    }

public slots:
    // The portal answers a variant holding a variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_settings->colorScheme))));
    }

private:
    PortalSettings *m_settings;
};

// A portal on its own bus connection, as a separate process would be.
class FakePortal
{
public:
    explicit FakePortal(uint colorScheme)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal"))
    {
        m_settings.colorScheme = colorScheme;
        new PortalSettingsAdaptor(&m_settings);
        m_bus.registerObject(kPath, &m_settings);
        m_registered = m_bus.registerService(kService);
    }
    ~FakePortal()
    {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus("fake-portal");
    }
    bool isRegistered() const { return m_registered; }

    void change(const QString &group, const QString &key, uint value)
    {
        m_settings.colorScheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
    PortalSettings m_settings;
    bool m_registered = false;
};

// Reads the preference over the session bus, as the scheme does, and waits for the answer. The bus
// keeps the order of what one connection sends and receives, so once this answer is in, the
// scheme has had the answer to its own earlier Read and every signal the portal sent before it.
// Returns false when no answer (not even an error) came.
bool roundTripThroughPortal()
{
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(read));
    QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
    return answered.wait(5000);
}

} // namespace

class TestSystemColorScheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsThePreference_data();
    void readsThePreference();
    void followsChanges();
    void lightWithoutPortal();
};

void TestSystemColorScheme::initTestCase()
{
    qunsetenv("TARVO_THEME");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a private session bus");
}

void TestSystemColorScheme::readsThePreference_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<Brightness>("expected");
    QTest::newRow("no preference") << 0u << Brightness::Light;
    QTest::newRow("dark") << 1u << Brightness::Dark;
    QTest::newRow("light") << 2u << Brightness::Light;
}

void TestSystemColorScheme::readsThePreference()
{
    QFETCH(uint, value);
    QFETCH(Brightness, expected);
    FakePortal portal(value);
    QVERIFY(portal.isRegistered());
    SystemColorScheme scheme;
    QSignalSpy changed(&scheme, &SystemColorScheme::brightnessChanged);
    scheme.start();
    QVERIFY(roundTripThroughPortal());
    QCOMPARE(scheme.brightness(), expected);
    // Light is where the scheme starts: only a dark answer is a change.
    QCOMPARE(changed.size(), expected == Brightness::Dark ? 1 : 0);
}

void TestSystemColorScheme::followsChanges()
{
    FakePortal portal(2);
    SystemColorScheme scheme;
    QSignalSpy changed(&scheme, &SystemColorScheme::brightnessChanged);
    scheme.start();
    QVERIFY(roundTripThroughPortal());
    QCOMPARE(scheme.brightness(), Brightness::Light);
    QCOMPARE(changed.size(), 0);

    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.last().first().value<Brightness>(), Brightness::Dark);

    // Other settings of the portal leave the choice alone.
    portal.change("org.freedesktop.appearance", "accent-color", 2);
    portal.change("org.gnome.desktop.interface", "color-scheme", 2);
    QVERIFY(roundTripThroughPortal());
    QCOMPARE(scheme.brightness(), Brightness::Dark);
    QCOMPARE(changed.size(), 1);

    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    QTRY_COMPARE(scheme.brightness(), Brightness::Light);
}

void TestSystemColorScheme::lightWithoutPortal()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
    SystemColorScheme scheme;
    QSignalSpy changed(&scheme, &SystemColorScheme::brightnessChanged);
    scheme.start();
    // Without a portal the bus itself answers both Reads, with an error, in order.
    QVERIFY(roundTripThroughPortal());
    QCOMPARE(scheme.brightness(), Brightness::Light);
    QCOMPARE(changed.size(), 0);
}

QTEST_GUILESS_MAIN(TestSystemColorScheme)
#include "test_system_color_scheme.moc"
