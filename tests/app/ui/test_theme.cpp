/*
 * Checks how one seed colour becomes tones, a light and a dark scheme, and finally the palette of
 * a running application. The first tests build a palette or scheme from a row's seed and measure
 * its lightness, hue and contrast. The next two feed SystemColorScheme portal values and an
 * environment variable and compare the brightness it derives. The last two install a Theme on a
 * real widget, switch it to dark and look at what reaches the application, the widget and the
 * overlay above it.
 */
#include "ColorMath.h"
#include "ColorScheme.h"
#include "SystemColorScheme.h"
#include "Theme.h"
#include "TonalPalette.h"

#include <QApplication>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

// QFETCH and addColumn carry Brightness through QVariant, which needs the type declared at global
// scope before its first use.
Q_DECLARE_METATYPE(Brightness)

namespace {
// Hue is an angle, so the shorter way round the circle counts: 350 and 10 differ by 340 one way
// and 20 the other, and the result is 20. It lies between 0 and 180.
double hueDistance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}
} // namespace

class TestTheme : public QObject
{
    Q_OBJECT
private slots:
    void tonesHitTheirLightness_data();
    void tonesHitTheirLightness();
    void schemeFromSeed_data();
    void schemeFromSeed();
    void portalValue_data();
    void portalValue();
    void forcedByEnvironment_data();
    void forcedByEnvironment();
    void brightnessChangeReachesApplication();
    void changeFadesOverTheOldLook_data();
    void changeFadesOverTheOldLook();
};

void TestTheme::tonesHitTheirLightness_data()
{
    QTest::addColumn<QRgb>("color");
    QTest::addColumn<double>("tone");
    for (QRgb c : {0xFF22D3EEu, 0xFFFF0000u, 0xFF0000FFu, 0xFF808080u}) {
        for (double t : {10.0, 20.0, 40.0, 80.0, 90.0, 98.0}) {
            const QByteArray tag = QColor::fromRgb(c).name().toLatin1() + " tone " + QByteArray::number(t);
            QTest::newRow(tag.constData()) << c << t;
        }
    }
}

void TestTheme::tonesHitTheirLightness()
{
    QFETCH(QRgb, color);
    QFETCH(double, tone);
    const TonalPalette palette = TonalPalette::fromColor(QColor::fromRgb(color));
    // 8-bit channels limit how close a colour can get; one L* unit is far below what eyes see.
    QVERIFY2(std::abs(lstarOf(palette.tone(tone)) - tone) < 1.0,
             qPrintable(QString::number(lstarOf(palette.tone(tone)))));
}

void TestTheme::schemeFromSeed_data()
{
    QTest::addColumn<QRgb>("seed");
    QTest::addColumn<Brightness>("brightness");
    // The last seed is a pure grey with equal channels; it has practically no chroma and so takes
    // the path without a hue check in schemeFromSeed.
    for (QRgb seed : {0xFF22D3EEu, 0xFFE53935u, 0xFF3F51B5u, 0xFF9E9E9Eu}) {
        for (Brightness b : {Brightness::Light, Brightness::Dark}) {
            const QByteArray tag = QColor::fromRgb(seed).name().toLatin1()
                + (b == Brightness::Light ? " light" : " dark");
            QTest::newRow(tag.constData()) << seed << b;
        }
    }
}

void TestTheme::schemeFromSeed()
{
    QFETCH(QRgb, seed);
    QFETCH(Brightness, brightness);
    const ColorScheme s = ColorScheme::fromSeed(seed, brightness);
    const bool light = brightness == Brightness::Light;

    const Oklch::Value seedValue = Oklch::fromColor(QColor::fromRgb(seed));
    // A near-grey colour has no stable hue, as rounding alone can turn it, so only seeds with
    // clear chroma are held to the 8 degrees.
    if (seedValue.chroma > 0.05) {
        const double primaryHue = Oklch::fromColor(s.primary).hue;
        QVERIFY2(hueDistance(primaryHue, seedValue.hue) < 8.0,
                 qPrintable(QStringLiteral("primary hue %1 vs seed %2").arg(primaryHue).arg(seedValue.hue)));
    }
    // Each entry pairs a colour drawn on top with the one beneath it and the least contrast ratio
    // allowed. The name is there for the failure message, since one loop checks them all.
    const struct
    {
        const char *name;
        QColor fg, bg;
        double minimum;
    } pairs[] = {
        {"onPrimary/primary", s.onPrimary, s.primary, 4.5},
        {"onPrimaryContainer/primaryContainer", s.onPrimaryContainer, s.primaryContainer, 4.5},
        {"onSecondary/secondary", s.onSecondary, s.secondary, 4.5},
        {"onError/error", s.onError, s.error, 4.5},
        {"onSurface/surface", s.onSurface, s.surface, 7.0},
        {"onSurfaceVariant/surfaceVariant", s.onSurfaceVariant, s.surfaceVariant, 4.5},
        {"onInverseSurface/inverseSurface", s.onInverseSurface, s.inverseSurface, 4.5},
        {"primary/surface", s.primary, s.surface, 3.0},
    };
    for (const auto &pair : pairs) {
        const double ratio = contrastRatio(pair.fg, pair.bg);
        QVERIFY2(ratio >= pair.minimum, qPrintable(QStringLiteral("%1: %2").arg(pair.name).arg(ratio)));
    }
    QVERIFY(light ? lstarOf(s.surface) > 90 : lstarOf(s.surface) < 10);
    // The surface containers step away from the surface towards the text colour.
    QVERIFY(light ? lstarOf(s.surfaceContainerLow) > lstarOf(s.surfaceContainerHighest)
                  : lstarOf(s.surfaceContainerLow) < lstarOf(s.surfaceContainerHighest));
    const double errorHue = Oklch::fromColor(s.error).hue;
    // The allowed arc runs across 0 degrees, hence two halves joined by "or": 25 and 350 pass, 120
    // does not. The error colour must stay in it whatever the seed.
    QVERIFY2(errorHue < 45.0 || errorHue > 340.0, qPrintable(QString::number(errorHue)));
}

void TestTheme::portalValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Brightness>("expected");
    QTest::newRow("0 no preference") << QVariant::fromValue(0u) << Brightness::Light;
    QTest::newRow("1 dark") << QVariant::fromValue(1u) << Brightness::Dark;
    QTest::newRow("2 light") << QVariant::fromValue(2u) << Brightness::Light;
    QTest::newRow("unknown 7") << QVariant::fromValue(7u) << Brightness::Light;
    QTest::newRow("signed 1") << QVariant::fromValue(1) << Brightness::Dark;
    // D-Bus hands values over inside variants, possibly nested, so unwrapping has to go on until
    // the number is reached.
    QTest::newRow("in a variant") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))) << Brightness::Dark;
    QTest::newRow("in two variants") << QVariant::fromValue(
        QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))))
                                     << Brightness::Dark;
    QTest::newRow("light in a variant") << QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))
                                        << Brightness::Light;
    // QVariant could convert this text to 1, so the row demands that the stored type is checked
    // before converting.
    QTest::newRow("text '1'") << QVariant(QStringLiteral("1")) << Brightness::Light;
    QTest::newRow("none") << QVariant() << Brightness::Light;
}

void TestTheme::portalValue()
{
    QFETCH(QVariant, value);
    QFETCH(Brightness, expected);
    QCOMPARE(SystemColorScheme::fromPortalValue(value), expected);
}

void TestTheme::forcedByEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected"); // -1 none, else Brightness
    QTest::newRow("dark") << QByteArray("dark") << int(Brightness::Dark);
    QTest::newRow("Light, padded") << QByteArray(" Light ") << int(Brightness::Light);
    QTest::newRow("other") << QByteArray("blue") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestTheme::forcedByEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    // The variable has to be set before both reads: the static forcedBrightness and the watcher
    // constructed below.
    qputenv("TARVO_THEME", value);
    const auto forced = SystemColorScheme::forcedBrightness();
    QCOMPARE(forced ? int(*forced) : -1, expected);
    SystemColorScheme watcher;
    QCOMPARE(watcher.brightness(), expected == -1 ? Brightness::Light : Brightness(expected));
    qunsetenv("TARVO_THEME");
}

void TestTheme::brightnessChangeReachesApplication()
{
    Theme theme(0xFF22D3EE);
    QWidget root;
    theme.install(&root);
    QCOMPARE(QApplication::palette().color(QPalette::Window), theme.lightScheme().surface);

    // Created after install, so that only signals from the two calls below are counted. The second
    // call asks for the brightness already set and must stay silent.
    QSignalSpy changed(&theme, &Theme::changed);
    theme.setBrightness(Brightness::Dark);
    theme.setBrightness(Brightness::Dark);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(Theme::colors().surface, theme.darkScheme().surface);
    QCOMPARE(QApplication::palette().color(QPalette::Window), theme.darkScheme().surface);
    // Widgets that exist already get the new palette through a posted event.
    QTRY_COMPARE(root.palette().color(QPalette::WindowText), theme.darkScheme().onSurface);
}

void TestTheme::changeFadesOverTheOldLook_data()
{
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("fades");
    QTest::newRow("shown window") << 60 << true << true;
    QTest::newRow("hidden window") << 60 << false << false;
    QTest::newRow("no duration") << 0 << true << false;
}

void TestTheme::changeFadesOverTheOldLook()
{
    QFETCH(int, duration);
    QFETCH(bool, shown);
    QFETCH(bool, fades);
    Theme theme(0xFF22D3EE);
    QWidget root;
    root.resize(200, 100);
    theme.install(&root);
    theme.setTransitionDuration(duration);
    if (shown) {
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
    }
    theme.setBrightness(Brightness::Dark);
    // An empty name matches any child. The root was given no children here, so whatever is found
    // was added by the theme.
    QWidget *overlay = root.findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(overlay != nullptr, fades);
    if (!overlay)
        return;
    // The overlay holds the light look and covers the whole window until it has faded out.
    QCOMPARE(overlay->geometry(), root.rect());
    // Starts transparent, so a spot the overlay leaves unpainted reads as black instead of passing
    // for the light surface.
    QImage look(overlay->size(), QImage::Format_ARGB32);
    look.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the overlay's palette background out of the
    // picture. No events are processed between the switch and this call, so the old look is
    // expected at full strength.
    overlay->render(&look, {}, {}, QWidget::DrawChildren);
    QCOMPARE(QColor(look.pixel(100, 50)), theme.lightScheme().surface);
    // Looked up again each time instead of through the pointer, which may dangle once the overlay
    // is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(root.findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly) == nullptr, 3000);
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
