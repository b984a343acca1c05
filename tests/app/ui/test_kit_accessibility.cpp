// What assistive technology sees of the kit's controls, found and used only through Qt's
// accessibility interfaces.
#include "AccessibleTree.h"
#include "CheckBox.h"
#include "FilledButton.h"
#include "IconButton.h"
#include "OutlinedField.h"
#include "RadioEntry.h"
#include "RadioList.h"
#include "Switch.h"
#include "TextButton.h"
#include "ListEntry.h"

#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

// Most tests follow one path: put a control in a shown window, find it by accessible name and
// role, act through its interface, then compare the widget's own state with the reported one. The
// widget pointer is kept only to check the result, so a control that works but is wrongly named or
// has the wrong role still fails.
class TestKitAccessibility : public QObject
{
    Q_OBJECT
private slots:
    void buttonsHaveNameRoleAndPress_data();
    void buttonsHaveNameRoleAndPress();
    void togglesReportAndChangeState_data();
    void togglesReportAndChangeState();
    void disabledButtonOffersNoPress();
    void radioEntriesChooseOneValue();
    void fieldsAreEditableText_data();
    void fieldsAreEditableText();
    void switchInListEntryIsNamedByTheRow();
};

void TestKitAccessibility::buttonsHaveNameRoleAndPress_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("filled") << "filled" << QStringLiteral("登录");
    QTest::newRow("text") << "text" << QStringLiteral("没有账号？去注册");
    QTest::newRow("icon") << "icon" << QStringLiteral("设置"); // the tool tip names a bare icon
}

void TestKitAccessibility::buttonsHaveNameRoleAndPress()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    // The window is on the stack and owns what its layout takes in, so the controls made with new
    // are destroyed with it at the end of each row.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QAbstractButton *button = nullptr;
    if (kind == QLatin1String("filled"))
        button = new FilledButton(name);
    else if (kind == QLatin1String("text"))
        button = new TextButton(name);
    else {
        button = new IconButton(QStringLiteral("settings"));
        button->setToolTip(name);
    }
    layout->addWidget(button);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *control = findControl(&window, name, QAccessible::Button);
    QVERIFY2(control, "the button is not found by its label");
    // The match has to be the button itself, not some inner part that happens to carry the same
    // name.
    QCOMPARE(control->object(), button);
    QVERIFY(control->state().focusable);
    // A plain button must not look like a toggle; togglesReportAndChangeState() expects the
    // opposite of its controls.
    QVERIFY(!control->state().checkable);
    // The spy is connected before the press, and the count is read straight after it, so the click
    // must have happened by the time pressAccessible() returns.
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QCOMPARE(control->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
    QVERIFY(pressAccessible(control));
    QCOMPARE(clicks.count(), 1);
}

void TestKitAccessibility::togglesReportAndChangeState_data()
{
    QTest::addColumn<QString>("kind");
    // The role travels through the table as an int, which QtTest can store without registering a
    // type, and is cast back where it is used.
    QTest::addColumn<int>("role");
    // A switch is expected as a button that is checkable, while the check box has a role of its
    // own.
    QTest::newRow("switch") << "switch" << int(QAccessible::Button);
    QTest::newRow("check box") << "check" << int(QAccessible::CheckBox);
}

void TestKitAccessibility::togglesReportAndChangeState()
{
    QFETCH(QString, kind);
    QFETCH(int, role);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QAbstractButton *toggle = nullptr;
    if (kind == QLatin1String("switch")) {
        toggle = new Switch;
        toggle->setText(QStringLiteral("剪贴板同步"));
    } else {
        toggle = new CheckBox(QStringLiteral("剪贴板同步"));
    }
    layout->addWidget(toggle);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface *control = findControl(&window, QStringLiteral("剪贴板同步"), QAccessible::Role(role));
    QVERIFY(control);
    QVERIFY(control->state().checkable);
    QVERIFY(!control->state().checked);
    // The first action offered is toggle here, where plain buttons offer press first;
    // pressAccessible() has to work with both.
    QCOMPARE(control->actionInterface()->actionNames().first(), QAccessibleActionInterface::toggleAction());
    QVERIFY(pressAccessible(control));
    QVERIFY(toggle->isChecked());
    QVERIFY(control->state().checked);
    // The second press must undo the first, so the state goes off, on, off and a control that can
    // only be switched on fails.
    QVERIFY(pressAccessible(control));
    QVERIFY(!toggle->isChecked());
}

void TestKitAccessibility::disabledButtonOffersNoPress()
{
    FilledButton button(QStringLiteral("登录"));
    button.setEnabled(false);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // This button stands alone and is never shown, so its interface is asked for directly rather
    // than searched for in a window.
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(control->state().disabled);
    QVERIFY(!control->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // A client can still ask for an action that is not listed, so the request itself must also
    // leave the button unclicked.
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks.count(), 0);
}

void TestKitAccessibility::radioEntriesChooseOneValue()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *list = new RadioList;
    list->addOption(1, QStringLiteral("低画质"), QStringLiteral("节省带宽"));
    list->addOption(2, QStringLiteral("标准画质"), QStringLiteral("平衡"));
    // Starting from 2 leaves the first entry unchecked, so pressing it is a real change. The spy
    // is created only after this, so it counts just the press.
    list->setValue(2);
    layout->addWidget(list);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy chosen(list, &RadioList::valueChanged);

    QAccessibleInterface *low = findControl(&window, QStringLiteral("低画质"), QAccessible::RadioButton);
    QAccessibleInterface *standard = findControl(&window, QStringLiteral("标准画质"), QAccessible::RadioButton);
    // Both searches must succeed before either pointer is used below.
    QVERIFY(low && standard);
    QCOMPARE(low->text(QAccessible::Description), QStringLiteral("节省带宽"));
    QVERIFY(standard->state().checked);
    QVERIFY(!low->state().checked);
    QVERIFY(pressAccessible(low));
    QCOMPARE(list->value(), 1);
    QCOMPARE(chosen.count(), 1);
    // The signal carries the value given to addOption(), 1, and not the entry's position in the
    // list, which is 0.
    QCOMPARE(chosen.first().first().toInt(), 1);
    QVERIFY(low->state().checked);
    QVERIFY(!standard->state().checked);
}

void TestKitAccessibility::fieldsAreEditableText_data()
{
    // Both rows run the same steps; only the passwordEdit state and what can be read back depend
    // on this flag.
    QTest::addColumn<bool>("hidden");
    QTest::newRow("plain") << false;
    QTest::newRow("password") << true;
}

void TestKitAccessibility::fieldsAreEditableText()
{
    QFETCH(bool, hidden);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new OutlinedField(QStringLiteral("密码"), QStringLiteral("lock"));
    field->setTextHidden(hidden);
    layout->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy edits(field, &QLineEdit::textChanged);

    QAccessibleInterface *control = findControl(&window, QStringLiteral("密码"), QAccessible::EditableText);
    QVERIFY2(control, "the field is not found by its label");
    QCOMPARE(control->state().passwordEdit, hidden);
    QVERIFY(control->state().editable);
    control->setText(QAccessible::Value, QStringLiteral("secret 1"));
    QCOMPARE(field->text(), QStringLiteral("secret 1"));
    // Replacing the whole text from outside counts as one edit, not as a clearing followed by an
    // insertion.
    QCOMPARE(edits.count(), 1);
    // A hidden value is not read out.
    QCOMPARE(control->text(QAccessible::Value) == QStringLiteral("secret 1"), !hidden);
    QAccessibleEditableTextInterface *editable = control->editableTextInterface();
    QVERIFY(editable);
    // Offset 0 puts the sign in front of the text. In the password row this also shows that the
    // insertion works on the real text and not on its mask.
    editable->insertText(0, QStringLiteral(">"));
    QCOMPARE(field->text(), QStringLiteral(">secret 1"));
}

void TestKitAccessibility::switchInListEntryIsNamedByTheRow()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *entry = new ListEntry(QStringLiteral("文件传输"), QStringLiteral("允许拖拽传输文件"));
    // The switch gets no text of its own. Its accessible name and description have to come from
    // the row's title and supporting text once setTrailing() has placed it there.
    auto *toggle = new Switch;
    entry->setTrailing(toggle);
    layout->addWidget(entry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface *control = findControl(&window, QStringLiteral("文件传输"), QAccessible::Button);
    QVERIFY(control);
    // Searching for the row's title as a button must lead to the switch, the part that can be
    // pressed, and not to the row around it.
    QCOMPARE(control->object(), toggle);
    QCOMPARE(control->text(QAccessible::Description), QStringLiteral("允许拖拽传输文件"));
    // The row's words are readable labels too.
    QAccessibleInterface *supporting = findNamed(&window, QStringLiteral("允许拖拽传输文件"));
    QVERIFY(supporting);
    QCOMPARE(supporting->role(), QAccessible::StaticText);
    // A click on the row's text presses the switch.
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(20, entry->height() / 2));
    QVERIFY(toggle->isChecked());
}

QTEST_MAIN(TestKitAccessibility)
#include "test_kit_accessibility.moc"
