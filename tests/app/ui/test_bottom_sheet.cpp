/*
 * Drives a BottomSheet in a real window and checks how it opens, closes, holds the focus and
 * follows a resize. Each test builds a new Fixture, which shows the window, ties the sheet to a
 * field on the page and puts one button inside it. The window must be active before open(), since
 * the focus checks depend on it. Tests that press or resize first wait until the panel has reached
 * the bottom edge.
 */
#include "BottomSheet.h"
#include "FilledButton.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class TestBottomSheet : public QObject
{
    Q_OBJECT
private slots:
    void risesFromTheBottom();
    void closes_data();
    void closes();
    void pressOnThePanelKeepsItOpen();
    void focusStaysInside();
    void followsTheWindowSize();
};

namespace {
struct Fixture
{
    QWidget window;
    QLineEdit *pageField = new QLineEdit(&window);
    // Becomes null by itself when the sheet is destroyed, which is how closes() sees that a closed
    // sheet is gone.
    QPointer<BottomSheet> sheet;
    FilledButton *inside = nullptr;

    Fixture()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(pageField);
        layout->addStretch(1);
        window.resize(400, 600);
        window.show();
        window.activateWindow();
        // The sheet is given only the field, yet it has to cover the whole window, not just the
        // field's area.
        sheet = new BottomSheet(pageField);
        inside = new FilledButton(QStringLiteral("选择"));
        sheet->contentLayout()->addWidget(inside);
    }
};
} // namespace

void TestBottomSheet::risesFromTheBottom()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.sheet->open();
    QVERIFY(f.sheet->isOpen());
    QCOMPARE(f.sheet->geometry(), f.window.rect());
    // Once risen, the panel's bottom edge is the window's bottom edge.
    QTRY_COMPARE(f.sheet->panel()->geometry().bottom(), f.window.rect().bottom());
    QVERIFY(f.sheet->panel()->y() > f.window.height() / 2);
    QVERIFY(f.inside->hasFocus());
}

void TestBottomSheet::closes_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("press outside") << "press";
    QTest::newRow("escape") << "escape";
    QTest::newRow("dismiss") << "dismiss";
}

void TestBottomSheet::closes()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.pageField->setFocus();
    f.sheet->open();
    QTRY_COMPARE(f.sheet->panel()->geometry().bottom(), f.window.rect().bottom());
    QSignalSpy closed(f.sheet, &BottomSheet::closed);
    // In the 400 × 600 window a point at y 20 lies far above the risen panel, which starts below y
    // 300.
    if (how == "press")
        QTest::mouseClick(f.sheet, Qt::LeftButton, {}, QPoint(200, 20));
    else if (how == "escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        f.sheet->dismiss();
    QVERIFY(!f.sheet->isOpen());
    // wait() counts only signals that arrive from now on, so closed has to come later from the
    // event loop, while isOpen() is already false.
    QVERIFY(closed.wait());
    QTRY_VERIFY(f.sheet.isNull());
    // The focus goes back where it was before the sheet.
    QVERIFY(f.pageField->hasFocus());
}

void TestBottomSheet::pressOnThePanelKeepsItOpen()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.sheet->open();
    QTRY_COMPARE(f.sheet->panel()->geometry().bottom(), f.window.rect().bottom());
    QTest::mouseClick(f.sheet->panel(), Qt::LeftButton, {}, QPoint(5, 30));
    QVERIFY(f.sheet->isOpen());
}

void TestBottomSheet::focusStaysInside()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.sheet->open();
    QVERIFY(f.inside->hasFocus());
    // Tab would walk out to the page's field; the sheet is modal and keeps it.
    QTest::keyClick(f.inside, Qt::Key_Tab);
    QVERIFY(f.sheet->isAncestorOf(QApplication::focusWidget()));
    f.pageField->setFocus();
    QVERIFY(f.sheet->isAncestorOf(QApplication::focusWidget()));
}

void TestBottomSheet::followsTheWindowSize()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.sheet->open();
    QTRY_COMPARE(f.sheet->panel()->geometry().bottom(), f.window.rect().bottom());
    f.window.resize(500, 700);
    QTRY_COMPARE(f.sheet->geometry(), f.window.rect());
    // QRect::bottom() is y + height - 1, so a height of 700 gives 699.
    QCOMPARE(f.sheet->panel()->geometry().bottom(), 699);
}

QTEST_MAIN(TestBottomSheet)
#include "test_bottom_sheet.moc"
