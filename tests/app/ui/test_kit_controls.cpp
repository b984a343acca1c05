// The kit's input controls driven by real key and mouse events: switch, check box and the
// outlined text field.
#include "CheckBox.h"
#include "Divider.h"
#include "FilledButton.h"
#include "ListEntry.h"
#include "RadioEntry.h"
#include "RadioList.h"
#include "Fonts.h"
#include "OutlinedField.h"
#include "ProgressRing.h"
#include "Switch.h"
#include "Theme.h"
#include "WidgetImage.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// Compares red, green and blue separately and ignores alpha, so callers that care about
// transparency check qAlpha() themselves. With the default tolerance a channel of 100 matches 108
// but not 109.
bool near(QRgb a, const QColor &b, int tolerance = 8)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}
} // namespace

// One theme serves the whole run, while each test and each data row gets an empty window. A test
// adds its controls to m_column and then calls showWindow() if it needs focus or real input.
// Drawing is checked by rendering a widget to an image and either sampling single pixels against
// the theme's scheme or comparing whole images taken before and after a change.
class TestKitControls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void togglesByPointerAndKeys_data();
    void togglesByPointerAndKeys();
    void disabledTogglesIgnoreInput_data();
    void disabledTogglesIgnoreInput();
    void switchShowsItsState_data();
    void switchShowsItsState();
    void checkBoxShowsItsState();

    void fieldTakesTypedText();
    void fieldLabelFloats();
    void fieldHintOnlyWhileFloating();
    void fieldHiddenText();
    void fieldNumericHint();
    void fieldEnterMovesToNextField();
    void fieldOutlineFollowsFocus();

    void radioListChoosesOne();
    void radioListByKeyboard();
    void listEntryPressesItsSwitch();
    void dividerIsOneThinLine();
    void busyButtonShowsRingInsteadOfLabel();
    void focusShowsOnlyFromTheKeyboard_data();
    void focusShowsOnlyFromTheKeyboard();

private:
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<QWidget> m_window;
    // Owned by the window as its layout, so it is valid only from init() until cleanup().
    QVBoxLayout *m_column = nullptr;
    void showWindow();
};

// QtTest runs this once before the first test. The icon font and the theme have to be in place
// before any control is created.
void TestKitControls::initTestCase()
{
    QVERIFY2(Fonts::registerIconFont(), "the Material icon font is not installed");
    m_theme = std::make_unique<Theme>(0xFF22D3EE);
    m_theme->install(nullptr);
}

// QtTest calls this before every test and again for every data row, so no control or focus is
// carried over from one to the next.
void TestKitControls::init()
{
    m_window = std::make_unique<QWidget>();
    m_column = new QVBoxLayout(m_window.get());
    m_window->resize(360, 400);
}

void TestKitControls::cleanup()
{
    // Destroying the window also destroys every control that was added to its layout, which is why
    // the tests never delete theirs.
    m_window.reset();
}

void TestKitControls::showWindow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    // Being exposed is not enough: hasFocus() is true only for a widget in the active window, so
    // the focus checks would fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestKitControls::togglesByPointerAndKeys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("switch") << QStringLiteral("switch");
    QTest::newRow("check box") << QStringLiteral("check");
}

void TestKitControls::togglesByPointerAndKeys()
{
    QFETCH(QString, kind);
    // The cast gives both branches a common type, since a Switch pointer and a CheckBox pointer do
    // not convert to each other.
    QAbstractButton *toggle = kind == QLatin1String("switch") ? static_cast<QAbstractButton *>(new Switch)
                                                              : new CheckBox(QStringLiteral("记住我"));
    m_column->addWidget(toggle);
    showWindow();
    QSignalSpy toggled(toggle, &QAbstractButton::toggled);
    QVERIFY(!toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    QVERIFY(toggle->isChecked());
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    QVERIFY(!toggle->isChecked());
    QTest::keyClick(toggle, Qt::Key_Return);
    QVERIFY(toggle->isChecked());
    QTest::keyClick(toggle, Qt::Key_Enter);
    QVERIFY(!toggle->isChecked());
    // Mouse, Space, Return and Enter each toggle once: on, off, on, off. A key handled twice would
    // end in the old state and raise this count.
    QCOMPARE(toggled.count(), 4);

    // Tab reaches it from a neighbour.
    auto *before = new QLineEdit;
    // Inserted above the toggle and created later, so Tab from it must move on to the toggle as
    // the other control in the window.
    m_column->insertWidget(0, before);
    before->show();
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(toggle->hasFocus());
}

void TestKitControls::disabledTogglesIgnoreInput_data()
{
    togglesByPointerAndKeys_data();
}

void TestKitControls::disabledTogglesIgnoreInput()
{
    QFETCH(QString, kind);
    QAbstractButton *toggle = kind == QLatin1String("switch") ? static_cast<QAbstractButton *>(new Switch)
                                                              : new CheckBox(QStringLiteral("记住我"));
    m_column->addWidget(toggle);
    toggle->setEnabled(false);
    showWindow();
    // The click and the key are sent straight to the toggle, so it is the control itself that has
    // to ignore them while disabled.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    QTest::keyClick(toggle, Qt::Key_Space);
    QVERIFY(!toggle->isChecked());
}

void TestKitControls::switchShowsItsState_data()
{
    QTest::addColumn<Brightness>("brightness");
    QTest::newRow("light") << Brightness::Light;
    QTest::newRow("dark") << Brightness::Dark;
}

void TestKitControls::switchShowsItsState()
{
    QFETCH(Brightness, brightness);
    m_theme->setTransitionDuration(0);
    m_theme->setBrightness(brightness);
    // The theme is shared with the other tests, and a failed check returns early, so a scope guard
    // puts the light scheme back on every way out.
    const auto restore = qScopeGuard([this] { m_theme->setBrightness(Brightness::Light); });
    const ColorScheme &s = m_theme->scheme();

    // Never shown; render() draws it straight into an image, so no window and no pointer can
    // affect the sampled pixels.
    Switch toggle;
    toggle.resize(toggle.sizeHint());
    QCOMPARE(toggle.size(), QSize(60, 40));
    // Track 52 × 32 centred: x 4..56, y 4..36; thumb centres at x 20 (off) and x 40 (on).
    const QImage off = render(toggle);
    QVERIFY(near(off.pixel(20, 20), s.outline));                 // small outlined thumb on the left
    QVERIFY(near(off.pixel(40, 20), s.surfaceContainerHighest)); // empty track on the right
    QVERIFY(near(off.pixel(5, 20), s.outline));                  // the track's 2 px border

    toggle.setChecked(true); // not shown: no animation, the thumb is at its end at once
    // The same spots are sampled again. At x 40 the empty track has given way to the thumb, and
    // near x 16 the fill is visible because the thumb has left.
    const QImage on = render(toggle);
    QVERIFY(near(on.pixel(40, 20), s.onPrimary)); // large thumb on the right
    QVERIFY(near(on.pixel(16, 20), s.primary));   // filled track on the left
    QVERIFY(near(on.pixel(5, 20), s.primary));
}

void TestKitControls::checkBoxShowsItsState()
{
    const ColorScheme &s = m_theme->scheme();
    CheckBox box(QStringLiteral("记住我"));
    box.resize(box.sizeHint());
    QVERIFY(box.width() > 60); // the label follows the 40 px touch area
    const QImage clear = render(box);
    QVERIFY(near(clear.pixel(12, 20), s.onSurfaceVariant)); // the outline's left side
    // Alpha 0 means that nothing was painted there: the unchecked box must let the background show
    // through rather than fill itself with a surface colour.
    QCOMPARE(qAlpha(clear.pixel(16, 16)), 0);               // hollow inside
    box.setChecked(true);
    const QImage checked = render(box);
    QVERIFY(near(checked.pixel(13, 14), s.primary)); // filled
    QVERIFY(checked != clear);
}

void TestKitControls::fieldTakesTypedText()
{
    auto *field = new OutlinedField(QStringLiteral("用户名"), QStringLiteral("person"));
    m_column->addWidget(field);
    showWindow();
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("alice 1"));
    QCOMPARE(field->text(), QStringLiteral("alice 1"));
    QTest::keyClick(field, Qt::Key_Backspace);
    // Only the last character goes; the space before it stays, so the field does not trim what was
    // typed.
    QCOMPARE(field->text(), QStringLiteral("alice "));
    // The height is the box plus the inset above it, and other tests use the same two constants to
    // find the outline's pixels.
    QCOMPARE(field->height(), OutlinedField::kTopInset + OutlinedField::kBoxHeight);
    // Typed text starts after the leading icon, not under it.
    QVERIFY(field->textMargins().left() >= 12 + 24);
}

void TestKitControls::fieldLabelFloats()
{
    auto *field = new OutlinedField(QStringLiteral("用户名"));
    auto *other = new OutlinedField(QStringLiteral("邮箱"));
    m_column->addWidget(field);
    m_column->addWidget(other);
    showWindow();
    // An active window may hand the focus to its first field, so it is parked in the second one to
    // let the first field's label rest.
    other->setFocus();
    QVERIFY(!field->isLabelFloating());
    const QImage resting = render(*field);

    field->setFocus();
    QVERIFY(field->isLabelFloating());
    // isLabelFloating() flips at once, but the picture may follow later, so the image is rendered
    // anew on each try until it differs.
    QTRY_VERIFY(render(*field) != resting);
    other->setFocus();
    QVERIFY(!field->isLabelFloating());
    // The field must return to exactly the same pixels as before, so no trace of the focused look
    // may remain.
    QTRY_COMPARE(render(*field), resting);

    field->setText(QStringLiteral("x"));
    QVERIFY(field->isLabelFloating()); // a filled field keeps its label up without focus
}

void TestKitControls::fieldHintOnlyWhileFloating()
{
    auto *field = new OutlinedField(QStringLiteral("服务器地址"));
    auto *other = new OutlinedField(QStringLiteral("其他"));
    field->setHint(QStringLiteral("http://127.0.0.1:8080"));
    m_column->addWidget(field);
    m_column->addWidget(other);
    showWindow();
    other->setFocus();
    // The placeholder is filled only while the label floats, so the hint never overlaps a resting
    // label. hint() keeps returning the full text in either state.
    QCOMPARE(field->placeholderText(), QString()); // the resting label has the room
    field->setFocus();
    QCOMPARE(field->placeholderText(), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(field->hint(), QStringLiteral("http://127.0.0.1:8080"));
}

void TestKitControls::fieldHiddenText()
{
    auto *field = new OutlinedField(QStringLiteral("密码"), QStringLiteral("lock"));
    field->setTextHidden(true);
    m_column->addWidget(field);
    showWindow();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral(" pw "));
    QCOMPARE(field->text(), QStringLiteral(" pw ")); // kept exactly, spaces and all
    // One bullet for each of the four characters, the two spaces included. Only the display
    // changes; text() keeps the real value.
    QCOMPARE(field->displayText(), QStringLiteral("••••"));
    QVERIFY(field->isTextHidden());
    field->setTextHidden(false);
    QCOMPARE(field->displayText(), QStringLiteral(" pw "));
}

void TestKitControls::fieldNumericHint()
{
    OutlinedField field(QStringLiteral("ID服务端口"));
    QVERIFY(!field.isNumeric());
    field.setNumeric(true);
    QVERIFY(field.isNumeric());
    // This only suggests a number keyboard to an input method and does not restrict what can be
    // entered.
    QVERIFY(field.inputMethodHints().testFlag(Qt::ImhPreferNumbers));
    // Marked for digits, yet any text is accepted.
    field.setFocus();
    QTest::keyClicks(&field, QStringLiteral("12ab"));
    QCOMPARE(field.text(), QStringLiteral("12ab"));
}

void TestKitControls::fieldEnterMovesToNextField()
{
    auto *first = new OutlinedField(QStringLiteral("账号"));
    auto *second = new OutlinedField(QStringLiteral("密码"));
    first->setNextField(second);
    m_column->addWidget(first);
    m_column->addWidget(second);
    showWindow();
    QSignalSpy firstEnter(first, &QLineEdit::returnPressed);
    // Ends at 1 from this field's own Enter. If the first field's Return were passed on along with
    // the focus, it would be 2.
    QSignalSpy secondEnter(second, &QLineEdit::returnPressed);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    QVERIFY(second->hasFocus());
    QCOMPARE(firstEnter.count(), 1);
    // The last field has no next field: Enter is its action and the focus stays.
    QTest::keyClick(second, Qt::Key_Enter);
    QVERIFY(second->hasFocus());
    QCOMPARE(secondEnter.count(), 1);
}

void TestKitControls::fieldOutlineFollowsFocus()
{
    const ColorScheme &s = m_theme->scheme();
    auto *field = new OutlinedField(QStringLiteral("用户名"), QStringLiteral("person"));
    auto *other = new OutlinedField(QStringLiteral("邮箱"));
    m_column->addWidget(field);
    m_column->addWidget(other);
    showWindow();
    other->setFocus();
    // Moves the pointer into the window's bottom right corner, so that hovering cannot change the
    // outline that is about to be sampled.
    QTest::mouseMove(m_window.get(), QPoint(m_window->width() - 2, m_window->height() - 2));
    QTRY_VERIFY(!field->underMouse());
    // Halfway down the box, where a column near the left edge meets only the straight side of the
    // outline and not a corner.
    const int midY = OutlinedField::kTopInset + OutlinedField::kBoxHeight / 2;
    QImage idle = render(*field);
    QVERIFY(near(idle.pixel(0, midY), s.outline, 24));
    // The top outline runs unbroken over the resting label's place.
    QVERIFY(qAlpha(idle.pixel(24, OutlinedField::kTopInset)) > 100);

    field->setFocus();
    // Every try renders the field again, so the check waits for the focus colour to arrive instead
    // of judging a single early frame.
    QTRY_VERIFY(near(render(*field).pixel(1, midY), s.primary, 24));
    // Floating: the label opens a gap in the top outline at its place.
    QTRY_VERIFY(qAlpha(render(*field).pixel(14, OutlinedField::kTopInset)) < 60);
}

void TestKitControls::radioListChoosesOne()
{
    auto *list = new RadioList;
    RadioEntry *low = list->addOption(1, QStringLiteral("低画质"), QStringLiteral("节省带宽"));
    RadioEntry *high = list->addOption(3, QStringLiteral("高画质"));
    m_column->addWidget(list);
    // -1 stands for no choice, so an option with that value could not be told apart from an empty
    // list.
    QCOMPARE(list->value(), -1);
    QSignalSpy chosen(list, &RadioList::valueChanged);
    list->setValue(3);
    QCOMPARE(list->value(), 3);
    QVERIFY(high->isChecked());
    QCOMPARE(chosen.count(), 0); // set by the program, not chosen by the user
    list->setValue(7);           // no such option: the choice stays
    QCOMPARE(list->value(), 3);
    showWindow();

    // The click lands 20 px from the right end, well away from the text's start, because the whole
    // row has to choose the option.
    QTest::mouseClick(low, Qt::LeftButton, {}, QPoint(low->width() - 20, low->height() / 2));
    QCOMPARE(list->value(), 1);
    QVERIFY(!high->isChecked());
    QCOMPARE(chosen.count(), 1);
    QTest::mouseClick(low, Qt::LeftButton); // choosing the chosen one again stays chosen
    QVERIFY(low->isChecked());
    QCOMPARE(list->value(), 1);
    // The lookup goes by option value and not by position: 3 finds the second of the two entries.
    QCOMPARE(list->entry(3), high);
    QVERIFY(low->height() > high->height()); // a description line makes the row taller
}

void TestKitControls::radioListByKeyboard()
{
    auto *list = new RadioList;
    RadioEntry *one = list->addOption(1, QStringLiteral("一"));
    RadioEntry *two = list->addOption(2, QStringLiteral("二"));
    list->addOption(3, QStringLiteral("三"));
    list->setValue(1);
    m_column->addWidget(list);
    showWindow();
    QSignalSpy chosen(list, &RadioList::valueChanged);
    one->setFocus();
    QTest::keyClick(one, Qt::Key_Down); // the arrows move the choice along the list
    QVERIFY(two->hasFocus());
    QCOMPARE(list->value(), 2);
    // An arrow key counts as a choice by the user, so it emits valueChanged, unlike setValue(1)
    // above.
    QCOMPARE(chosen.count(), 1);
    QTest::keyClick(two, Qt::Key_Up);
    QVERIFY(one->hasFocus());
    QCOMPARE(list->value(), 1);
    two->setFocus();
    // Up has left the value at 1, so Return on the second entry has something to change. Space on
    // the first then takes it from 2 back to 1.
    QTest::keyClick(two, Qt::Key_Return);
    QCOMPARE(list->value(), 2);
    one->setFocus();
    QTest::keyClick(one, Qt::Key_Space);
    QCOMPARE(list->value(), 1);
}

void TestKitControls::listEntryPressesItsSwitch()
{
    auto *entry = new ListEntry(QStringLiteral("剪贴板同步"), QStringLiteral("在本地和远程之间同步剪贴板内容"),
                                QStringLiteral("content_paste"));
    auto *toggle = new Switch;
    entry->setTrailing(toggle);
    m_column->addWidget(entry);
    showWindow();
    QCOMPARE(entry->title(), QStringLiteral("剪贴板同步"));
    QSignalSpy clicked(entry, &ListEntry::clicked);
    // The middle of the row lies outside the switch, so the row has to pass the press on as well
    // as emit its own clicked.
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(entry->width() / 2, entry->height() / 2));
    QVERIFY(toggle->isChecked());
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(toggle, Qt::LeftButton); // the switch itself toggles once, not twice
    QVERIFY(!toggle->isChecked());
    toggle->setEnabled(false);
    // The row must not get round a disabled switch: the same click that toggled it before now
    // leaves it off.
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(entry->width() / 2, entry->height() / 2));
    QVERIFY(!toggle->isChecked());

    // A trailing value text replaces the switch.
    entry->setTrailingText(QStringLiteral("AGPL-3.0"));
    // The cast gives null for anything but a label, so this fails if the switch is still the
    // trailing widget.
    QVERIFY(qobject_cast<QLabel *>(entry->trailing()));
}

void TestKitControls::dividerIsOneThinLine()
{
    Divider line(Qt::Horizontal, 16);
    // The width is free, but the height comes from the size hint, which must be a single pixel.
    // With an inset of 16, x 8 is still empty and x 50 is on the line.
    line.resize(100, line.sizeHint().height());
    QCOMPARE(line.height(), 1);
    const QImage image = render(line);
    QCOMPARE(qAlpha(image.pixel(8, 0)), 0); // the inset stays empty
    QVERIFY(near(image.pixel(50, 0), m_theme->scheme().outlineVariant));
}

void TestKitControls::busyButtonShowsRingInsteadOfLabel()
{
    auto *button = new FilledButton(QStringLiteral("保存配置"));
    // Same label but no icon, so any difference in the width hint comes from the icon alone.
    auto *plain = new FilledButton(QStringLiteral("保存配置"));
    button->setIconName(QStringLiteral("save"));
    m_column->addWidget(button);
    m_column->addWidget(plain);
    showWindow();
    QVERIFY(button->sizeHint().width() > plain->sizeHint().width()); // room for the icon
    const QImage idle = render(*button);
    button->setBusy(true);
    QVERIFY(button->isBusy());
    // The ring is looked up as a child of the button, and the pointer is used again after
    // setBusy(false), so the button has to hide the ring rather than delete it.
    auto *ring = button->findChild<ProgressRing *>();
    QVERIFY(ring && ring->isVisible());
    QCOMPARE(ring->size(), QSize(20, 20));
    // The ring's geometry is relative to its parent, so the two centres can be compared directly.
    QCOMPARE(ring->geometry().center(), button->rect().center());
    QVERIFY(render(*button) != idle);
    button->setBusy(false);
    QVERIFY(!ring->isVisible());
    QCOMPARE(button->text(), QStringLiteral("保存配置")); // still its accessible name
}

void TestKitControls::focusShowsOnlyFromTheKeyboard_data()
{
    QTest::addColumn<QString>("kind");
    // The kind doubles as the row's name, and the last one, radio, is handled by the final else
    // below.
    for (const char *kind : {"filled", "switch", "check", "radio"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// A press focuses a control without marking it; reaching it with Tab marks it.
void TestKitControls::focusShowsOnlyFromTheKeyboard()
{
    QFETCH(QString, kind);
    auto *before = new QLineEdit;
    QAbstractButton *control = nullptr;
    if (kind == QLatin1String("filled"))
        control = new FilledButton(QStringLiteral("登录"));
    else if (kind == QLatin1String("switch"))
        control = new Switch;
    else if (kind == QLatin1String("check"))
        control = new CheckBox(QStringLiteral("记住我"));
    else
        control = new RadioEntry(QStringLiteral("标准画质"));
    m_column->addWidget(before);
    m_column->addWidget(control);
    // Takes up the spare height, so the bottom corner where the pointer is parked stays clear of
    // both controls.
    m_column->addStretch(1);
    showWindow();
    const QPoint away(m_window->width() - 2, m_window->height() - 2);
    QTest::mouseMove(m_window.get(), away);
    QTRY_VERIFY(!control->underMouse());
    // The reference picture, taken with the pointer away so that it holds no hover effect. The
    // later checks compare against it exactly, so even a faint focus mark counts as a difference.
    const QImage idle = render(*control);

    control->setFocus(Qt::MouseFocusReason); // what a press does before it clicks
    QVERIFY(control->hasFocus());
    QCOMPARE(render(*control), idle);

    // The control has to lose the focus first, so that Tab brings it back with a keyboard reason.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(control->hasFocus());
    QVERIFY(render(*control) != idle);

    // Back to the pointer: the next press takes the mark away again.
    QTest::mouseClick(before, Qt::LeftButton);
    control->setFocus(Qt::MouseFocusReason);
    QCOMPARE(render(*control), idle);
}

QTEST_MAIN(TestKitControls)
#include "test_kit_controls.moc"
