/*
 * Tests the widgets by their pixels more than by their properties: they are drawn into images with
 * render, and single points or whole images are compared. Where exact colours matter, the palette
 * or an installed Theme is set before drawing. Where a state depends on the window system, such as
 * visibility or the pointer, the widget is first shown and the test waits where events have to
 * arrive. The icon font is registered once up front, since icons cannot be shaped without it.
 */
#include "AppBar.h"
#include "FilledButton.h"
#include "IconButton.h"
#include "Card.h"
#include "Fonts.h"
#include "Icon.h"
#include "TextButton.h"
#include "ProgressRing.h"
#include "Theme.h"
#include "WidgetImage.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QtTest>

namespace {
// Counts pixels more than half opaque, which leaves out faint antialiased edges. It tells ink from
// background only if the background is transparent; an opaque image would count in full.
int inkPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}
} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void iconNamesAreLigatures_data();
    void iconNamesAreLigatures();
    void cardIsRoundedAndFlat();
    void buttonsShowTheirState_data();
    void buttonsShowTheirState();
    void buttonsTintUnderThePointer_data();
    void buttonsTintUnderThePointer();
    void ringSpinsOnlyWhileShown();
    void appBarLayout_data();
    void appBarLayout();
};

// Qt Test runs this once before the other slots and skips them all if it fails, so a missing font
// gives one clear message.
void TestWidgets::initTestCase()
{
    QVERIFY2(Fonts::registerIconFont(), "the Material icon font is not installed");
}

void TestWidgets::iconNamesAreLigatures_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"settings", "arrow_back", "computer", "logout", "desktop_windows"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWidgets::iconNamesAreLigatures()
{
    QFETCH(QString, name);
    // The whole name shapes into a single glyph of the icon font, not a row of letters.
    QTextLayout layout(name, Fonts::iconFont(24));
    // A QTextLayout has no glyph runs until a line has been laid out between beginLayout and
    // endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QCOMPARE(runs.size(), 1);
    // Without the ligature, "settings" would give eight glyphs. The family check after it rules
    // out a single glyph from a fallback font.
    QCOMPARE(runs.first().glyphIndexes().size(), 1);
    QCOMPARE(runs.first().rawFont().familyName(), Fonts::iconFamily());

    Icon icon(name, 24);
    QPalette p = icon.palette();
    p.setColor(QPalette::WindowText, Qt::black);
    icon.setPalette(p);
    const QImage image = render(icon);
    // Shaping alone says nothing about drawing; a blank glyph would pass up to here.
    QVERIFY(inkPixels(image) > 20);
}

void TestWidgets::cardIsRoundedAndFlat()
{
    Card card;
    card.resize(200, 100);
    QPalette p = card.palette();
    p.setColor(QPalette::AlternateBase, QColor(10, 200, 30));
    card.setPalette(p);
    const QImage image = render(card);
    const QRgb fill = qRgb(10, 200, 30);
    QCOMPARE(image.pixel(100, 50), fill);
    QCOMPARE(image.pixel(100, 0), fill); // no border line along the edge
    QCOMPARE(image.pixel(12, 1), fill);
    // Corners are cut by the radius 12: the corner pixel and a point just outside the arc stay empty.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The arc's centre is (12, 12), so this point is 10 away on both axes, or 14.1, beyond the
    // radius. The next one mirrors it in the opposite corner: 199 - 197 = 2 and 99 - 97 = 2.
    QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
    QCOMPARE(qAlpha(image.pixel(197, 97)), 0);
    QCOMPARE(image.pixel(5, 5), fill); // inside the arc (distance to centre 9.9 < 12)
}

void TestWidgets::buttonsShowTheirState_data()
{
    QTest::addColumn<bool>("filled");
    QTest::newRow("filled") << true;
    QTest::newRow("text") << false;
}

void TestWidgets::buttonsShowTheirState()
{
    QFETCH(bool, filled);
    Theme theme(0xFF22D3EE);
    theme.install(nullptr);
    const ColorScheme &s = theme.lightScheme();
    std::unique_ptr<PillButton> button(filled ? static_cast<PillButton *>(new FilledButton("登录"))
                                              : new TextButton("注册"));
    button->resize(button->sizeHint());
    QCOMPARE(button->height(), 40);
    const QImage enabled = render(*button);
    const QPoint edge(6, button->height() / 2);
    if (filled)
        QCOMPARE(QColor(enabled.pixel(edge)), s.primary);
    else
        QCOMPARE(qAlpha(enabled.pixel(edge)), 0);

    button->setEnabled(false);
    const QImage disabled = render(*button);
    QVERIFY(disabled != enabled);
    // 12 % of 255 is about 31, well under 64, while an opaque primary would read 255.
    if (filled)
        QVERIFY(qAlpha(disabled.pixel(edge)) < 64); // a faint 12 % fill instead of the primary
}

void TestWidgets::buttonsTintUnderThePointer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("filled") << QStringLiteral("filled");
    QTest::newRow("text") << QStringLiteral("text");
    QTest::newRow("icon") << QStringLiteral("icon");
}

// The tint comes and goes with the real pointer: enter and leave reach the button through the
// window, not through a flag set by hand.
void TestWidgets::buttonsTintUnderThePointer()
{
    QFETCH(QString, kind);
    Theme theme(0xFF22D3EE);
    theme.install(nullptr);
    // Declared before the guard, so it still exists when the guard moves the pointer on the way
    // out.
    QWidget window;
    window.resize(300, 120);
    QAbstractButton *button = nullptr;
    if (kind == QLatin1String("filled"))
        button = new FilledButton(QStringLiteral("登录"), &window);
    else if (kind == QLatin1String("text"))
        button = new TextButton(QStringLiteral("注册"), &window);
    else
        button = new IconButton(QStringLiteral("settings"), &window);
    // Showing the window could otherwise give the button the focus, and a focus look would disturb
    // the comparison of images.
    button->setFocusPolicy(Qt::NoFocus);
    button->resize(button->sizeHint());
    button->move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Leave the pointer off the button whatever happens, so that the next row starts clean.
    const auto away = qScopeGuard([&window] { QTest::mouseMove(&window, QPoint(250, 100)); });
    QTest::mouseMove(&window, QPoint(250, 100));
    // Enter and leave arrive as events, so underMouse is polled instead of read once.
    QTRY_VERIFY(!button->underMouse());
    const QImage idle = render(*button);

    QTest::mouseMove(&window, button->geometry().center());
    QTRY_VERIFY(button->underMouse());
    QVERIFY(render(*button) != idle);

    QTest::mouseMove(&window, QPoint(250, 100));
    QTRY_VERIFY(!button->underMouse());
    // Compared without retrying: a tint that faded out slowly would fail here.
    QCOMPARE(render(*button), idle);
}

void TestWidgets::ringSpinsOnlyWhileShown()
{
    QWidget host;
    auto *ring = new ProgressRing(&host);
    host.show();
    QVERIFY(ring->isSpinning());
    const QImage a = render(*ring);
    QTRY_VERIFY2(render(*ring) != a, "the ring did not move");
    host.hide();
    // hide() reaches child widgets before it returns, so no wait is needed.
    QVERIFY(!ring->isSpinning());
}

void TestWidgets::appBarLayout_data()
{
    QTest::addColumn<bool>("back");
    QTest::newRow("root page") << false;
    QTest::newRow("pushed page") << true;
}

void TestWidgets::appBarLayout()
{
    QFETCH(bool, back);
    AppBar bar(QStringLiteral("设置"));
    bar.setBackVisible(back);
    IconButton *action = bar.addIconAction("refresh", QStringLiteral("刷新"));
    bar.resize(800, AppBar::kHeight);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto *title = bar.findChild<QLabel *>("appBarTitle");
    auto *backButton = bar.findChild<IconButton *>("appBarBack");
    // The title sits at the leading edge (after the back control when there is one), not centred.
    QVERIFY(title->x() < 100);
    // isVisible is true only when the parent is shown too, hence the show and the wait before it.
    QCOMPARE(backButton->isVisible(), back);
    if (back)
        QVERIFY(title->x() >= backButton->geometry().right());
    // With a width of 800, the action's right edge must lie beyond 776.
    QVERIFY(action->geometry().right() > bar.width() - 24);

    // Flat: one surface colour down to the last row, no divider or shadow.
    QPalette p = bar.palette();
    p.setColor(QPalette::Window, QColor(250, 240, 230));
    bar.setPalette(p);
    const QImage image = render(bar);
    QCOMPARE(image.pixel(400, 2), qRgb(250, 240, 230));
    QCOMPARE(image.pixel(400, bar.height() - 1), qRgb(250, 240, 230));
}

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
