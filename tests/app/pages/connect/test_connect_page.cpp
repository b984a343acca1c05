#include "../ScreenTestSupport.h"

#include "BottomSheet.h"
#include "CheckBox.h"
#include "ConnectPage.h"
#include "FilledButton.h"
#include "OutlinedField.h"
#include "TextButton.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>

// Qt Test finds the private slots by name: init() and cleanup() wrap each row, and a slot ending
// in _data supplies the rows for the slot it is named after. Renaming one of a pair breaks the
// link.
class TestConnectPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyAddressIsReported_data();
    void emptyAddressIsReported();
    void addressOpensTheRemoteDesktop_data();
    void addressOpensTheRemoteDesktop();
    void enterMovesOnButNeverConnects();
    void rememberPasswordOnlyTicks();
    void theConnectionCarriesWhatIsKnown_data();
    void theConnectionCarriesWhatIsKnown();
    void recentEntryFillsTheField();
    void recentSheetCloses_data();
    void recentSheetCloses();
    void fieldsSurviveTheRemoteDesktopPage();
    void texts();
    void accessibility();

private:
    ConnectPage *openConnect(const QString &deviceId = QStringLiteral("viewer-7"),
                             const QByteArray &knownFingerprint = {});
    OutlinedField *field(const char *name) const;
    QAbstractButton *button(const char *name) const;

    std::unique_ptr<TestWindow> m_window;
    // The closures that install() puts into the directory hold this object's address, so it has to
    // stay in place while they can still be called.
    RecordingDirectory m_pages;
    // Set by openConnect() and dereferenced without a null check by field() and button().
    ConnectPage *m_page = nullptr;
};

void TestConnectPage::init()
{
    // Assigned in place, so the address captured by install() is this member's. Clearing the old
    // records lets a check such as desktops.size() == 1 count only the current row.
    m_pages = RecordingDirectory{};
    m_pages.install();
    m_window = std::make_unique<TestWindow>();
}

// The window goes first, while the directory can still answer; then the directory is emptied so
// that no closure pointing at m_pages outlives the case.
void TestConnectPage::cleanup()
{
    m_window.reset();
    PageDirectory::instance() = PageDirectory{};
}

// Null when the window does not become active in time. Callers wrap the call in QVERIFY, since
// that macro returns without a value and cannot be used in here; focus checks depend on the active
// window.
ConnectPage *TestConnectPage::openConnect(const QString &deviceId, const QByteArray &knownFingerprint)
{
    m_page = new ConnectPage(deviceId, knownFingerprint);
    m_window->navigator->push(m_page);
    return m_window->show() ? m_page : nullptr;
}

OutlinedField *TestConnectPage::field(const char *name) const
{
    return m_page->findChild<OutlinedField *>(QString::fromLatin1(name));
}

// Searching by the common base class lets one helper find the connect button, the recent button
// and the check box.
QAbstractButton *TestConnectPage::button(const char *name) const
{
    return m_page->findChild<QAbstractButton *>(QString::fromLatin1(name));
}

// Three spaces must count as no address, just like an empty field.
void TestConnectPage::emptyAddressIsReported_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
}

void TestConnectPage::emptyAddressIsReported()
{
    QFETCH(QString, typed);
    QVERIFY(openConnect());
    QTest::keyClicks(field("addressField"), typed);
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    // Checked without waiting, so the message has to appear during the click itself.
    QVERIFY(m_window->messageBar->isVisible());
    QCOMPARE(m_window->messageBar->text(), QStringLiteral("请输入被控端地址"));
    QVERIFY(m_pages.desktops.isEmpty());
    QCOMPARE(m_window->navigator->top(), m_page);
}

// 28080 is the port expected whenever the text gives no numeric one: missing, empty after the
// colon, or letters.
void TestConnectPage::addressOpensTheRemoteDesktop_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host only") << "10.0.0.5"
                               << "10.0.0.5" << 28080;
    QTest::newRow("with port") << "10.0.0.5:80"
                               << "10.0.0.5" << 80;
    QTest::newRow("letters for port") << "10.0.0.5:abc"
                                      << "10.0.0.5" << 28080;
    QTest::newRow("trailing colon") << "10.0.0.5:"
                                    << "10.0.0.5" << 28080;
    // Only the first two pieces between colons count: "a", "1" and "2" give host "a" and port 1.
    QTest::newRow("two colons") << "a:1:2"
                                << "a" << 1;
    QTest::newRow("spaces around") << "  127.0.0.1:28080 "
                                   << "127.0.0.1" << 28080;
    // Cut at the colons, this text has an empty first and second piece, hence the empty host and
    // port 28080. The remote desktop page is still opened, without the empty-address message.
    QTest::newRow("ipv6 loopback") << "::1"
                                   << "" << 28080;
    QTest::newRow("name") << "study-pc"
                          << "study-pc" << 28080;
}

void TestConnectPage::addressOpensTheRemoteDesktop()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(int, port);
    QVERIFY(openConnect());
    QTest::keyClicks(field("addressField"), typed);
    QTest::keyClicks(field("passwordField"), QStringLiteral("secret"));
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(m_pages.desktops.size(), 1);
    // The third value is the device id that openConnect() passes by default.
    QCOMPARE(whereTo(m_pages.desktops.first()), std::make_tuple(host, port, QStringLiteral("viewer-7")));
    // The connect page stays on the stack beneath the stub.
    QCOMPARE(m_window->navigator->depth(), 2);
    QCOMPARE(m_window->navigator->top()->objectName(), QStringLiteral("fakeDesktop"));
}

void TestConnectPage::enterMovesOnButNeverConnects()
{
    QVERIFY(openConnect());
    OutlinedField *address = field("addressField");
    OutlinedField *password = field("passwordField");
    address->setFocus();
    QTest::keyClicks(address, QStringLiteral("10.0.0.5"));
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(password->hasFocus());
    QTest::keyClicks(password, QStringLiteral("pw"));
    QTest::keyClick(password, Qt::Key_Return);
    // Return and keypad Enter are different keys in Qt, so both are tried.
    QTest::keyClick(password, Qt::Key_Enter);
    QVERIFY(m_pages.desktops.isEmpty());
    QCOMPARE(password->text(), QStringLiteral("pw"));
    QVERIFY(password->isTextHidden());
    // The keyboard reaches the button, and Space on it connects.
    button("connectButton")->setFocus();
    QTest::keyClick(button("connectButton"), Qt::Key_Space);
    QCOMPARE(m_pages.desktops.size(), 1);
}

// Ticks by keyboard and unticks by mouse, so both input paths are seen to toggle, and neither
// connects nor raises a message.
void TestConnectPage::rememberPasswordOnlyTicks()
{
    QVERIFY(openConnect());
    QAbstractButton *remember = button("rememberPassword");
    QVERIFY(!m_page->rememberPassword());
    remember->setFocus();
    QTest::keyClick(remember, Qt::Key_Space);
    QVERIFY(m_page->rememberPassword());
    QTest::mouseClick(remember, Qt::LeftButton);
    QVERIFY(!m_page->rememberPassword());
    QVERIFY(m_pages.desktops.isEmpty());
    QVERIFY(!m_window->messageBar->isVisible());
}

// The password, the wish to remember it and the identity of a device picked from the list all
// reach the remote desktop page; the picked device's identity is shown before connecting.
void TestConnectPage::theConnectionCarriesWhatIsKnown_data()
{
    QTest::addColumn<QByteArray>("known");
    QTest::addColumn<bool>("remember");
    QTest::newRow("typed address") << QByteArray() << false;
    // 8 distinct bytes plus 24 filler bytes make 32. The label checked below shows just the first
    // 8, as four groups of four upper-case hex digits; filler appearing in it would fail the
    // comparison.
    QTest::newRow("picked device, remember")
        << (QByteArray::fromHex("3f9a0c1d77b2e4a5") + QByteArray(24, '\x01')) << true;
}

void TestConnectPage::theConnectionCarriesWhatIsKnown()
{
    QFETCH(QByteArray, known);
    QFETCH(bool, remember);
    QVERIFY(openConnect(QString(), known));
    auto *identity = m_page->findChild<QLabel *>(QStringLiteral("knownFingerprint"));
    // The label must exist exactly when a fingerprint was given, so its absence is tested too.
    QCOMPARE(identity != nullptr, !known.isEmpty());
    if (identity)
        QCOMPARE(identity->text(), QStringLiteral("将核对主机指纹 3F9A 0C1D 77B2 E4A5"));
    QTest::keyClicks(field("addressField"), QStringLiteral("10.0.0.5"));
    QTest::keyClicks(field("passwordField"), QStringLiteral("unattended-5"));
    if (remember)
        QTest::mouseClick(button("rememberPassword"), Qt::LeftButton);
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(m_pages.desktops.size(), 1);
    const RemoteTarget target = m_pages.desktops.first();
    QCOMPARE(target.password, QStringLiteral("unattended-5"));
    QCOMPARE(target.rememberPassword, remember);
    // The full 32 bytes travel on, not the shortened form on the label.
    QCOMPARE(target.knownFingerprint, known);
}

void TestConnectPage::recentEntryFillsTheField()
{
    QVERIFY(openConnect());
    QTest::keyClicks(field("addressField"), QStringLiteral("192.168.1.9:5000"));
    QTest::mouseClick(button("recentButton"), Qt::LeftButton);
    BottomSheet *sheet = m_page->recentSheet();
    QVERIFY(sheet);
    QVERIFY(sheet->isOpen());
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("recentTitle"))->text(), QStringLiteral("最近连接"));
    auto *entry = sheet->findChild<QAbstractButton *>(QStringLiteral("recentEntry"));
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("本机被控端"));
    // mouseClick aims at the entry's current centre, so the click waits until the panel rests on
    // the sheet's bottom edge.
    QTRY_VERIFY(entry->isVisible() && sheet->panel()->geometry().bottom() == sheet->rect().bottom());
    QTest::mouseClick(entry, Qt::LeftButton);
    // Filled, replacing what was typed, and closed; nothing connected yet.
    QCOMPARE(field("addressField")->text(), QStringLiteral("127.0.0.1:28080"));
    // Closing may take some turns of the event loop, so this retries until the page no longer
    // reports a sheet.
    QTRY_VERIFY(!m_page->recentSheet());
    QVERIFY(m_pages.desktops.isEmpty());
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    QCOMPARE(whereTo(m_pages.desktops.first()),
             std::make_tuple(QStringLiteral("127.0.0.1"), 28080, QStringLiteral("viewer-7")));
    // The same single entry on every opening.
    m_window->navigator->pop();
    QTest::mouseClick(button("recentButton"), Qt::LeftButton);
    // One entry even after a connection was made, so connecting adds nothing to the list.
    QCOMPARE(m_page->recentSheet()->findChildren<QAbstractButton *>(QStringLiteral("recentEntry")).size(), 1);
}

void TestConnectPage::recentSheetCloses_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("tap outside") << false;
    QTest::newRow("escape") << true;
}

void TestConnectPage::recentSheetCloses()
{
    QFETCH(bool, byEscape);
    QVERIFY(openConnect());
    QTest::keyClicks(field("addressField"), QStringLiteral("kept"));
    QTest::mouseClick(button("recentButton"), Qt::LeftButton);
    // QPointer turns null when the sheet is deleted, so the wait below proves it was destroyed and
    // not merely hidden.
    QPointer<BottomSheet> sheet = m_page->recentSheet();
    QVERIFY(sheet);
    // Escape goes to whichever widget has focus, so this row also needs the open sheet to have
    // taken the keyboard. The mouse row clicks 10 pixels below the sheet's top edge, away from the
    // panel at the bottom.
    if (byEscape)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(sheet->width() / 2, 10));
    QTRY_VERIFY(sheet.isNull());
    QCOMPARE(field("addressField")->text(), QStringLiteral("kept"));
    QVERIFY(m_pages.desktops.isEmpty());
}

void TestConnectPage::fieldsSurviveTheRemoteDesktopPage()
{
    QVERIFY(openConnect());
    QTest::keyClicks(field("addressField"), QStringLiteral("10.0.0.5:80"));
    QTest::mouseClick(button("connectButton"), Qt::LeftButton);
    // Popping the stub must bring back the same page object with its text, not a newly built one.
    QVERIFY(m_window->navigator->pop());
    QCOMPARE(m_window->navigator->top(), m_page);
    QCOMPARE(field("addressField")->text(), QStringLiteral("10.0.0.5:80"));
}

void TestConnectPage::texts()
{
    QVERIFY(openConnect());
    // Gathers the text of every label under the page, so order and additional labels do not
    // matter.
    QStringList labels;
    for (QLabel *label : m_page->findChildren<QLabel *>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("快速连接")));
    QVERIFY(labels.contains(QStringLiteral("输入被控端地址")));
    QVERIFY(labels.contains(QStringLiteral("格式: IP:端口 (如 127.0.0.1:28080)")));
    QCOMPARE(field("addressField")->label(), QStringLiteral("被控端地址"));
    QCOMPARE(field("addressField")->hint(), QStringLiteral("例如：127.0.0.1:28080"));
    QCOMPARE(field("passwordField")->label(), QStringLiteral("密码（可选）"));
    QCOMPARE(field("passwordField")->hint(), QStringLiteral("输入设备密码"));
    QCOMPARE(button("connectButton")->text(), QStringLiteral("连接"));
    QCOMPARE(button("connectButton")->height(), 48);
    QCOMPARE(button("recentButton")->text(), QStringLiteral("最近连接"));
    QCOMPARE(button("rememberPassword")->text(), QStringLiteral("记住密码"));
}

void TestConnectPage::accessibility()
{
    QVERIFY(openConnect());
    // The search starts at the window, not the page, so it covers whatever the window holds. Role
    // matters as well as name: the recent button and the sheet's title share one text and differ
    // only as Button and StaticText.
    QWidget *root = &m_window->root;
    QAccessibleInterface *address = findAccessible(root, QStringLiteral("被控端地址"), QAccessible::EditableText);
    QVERIFY(address);
    QVERIFY(findAccessible(root, QStringLiteral("快速连接"), QAccessible::StaticText));
    QAccessibleInterface *password = findAccessible(root, QStringLiteral("密码（可选）"), QAccessible::EditableText);
    QVERIFY(password);
    QVERIFY(password->state().passwordEdit);
    QAccessibleInterface *remember = findAccessible(root, QStringLiteral("记住密码"), QAccessible::CheckBox);
    QVERIFY(remember);
    // pressAccessible() only reports that a press action was offered and run, so the effect is
    // checked separately on the page and in the accessible state.
    QVERIFY(pressAccessible(remember));
    QVERIFY(m_page->rememberPassword());
    QVERIFY(remember->state().checked);

    // Text set through the accessible interface is the text the page connects to.
    address->setText(QAccessible::Value, QStringLiteral("10.1.2.3:6000"));
    QCOMPARE(field("addressField")->text(), QStringLiteral("10.1.2.3:6000"));
    QVERIFY(pressAccessible(findAccessible(root, QStringLiteral("连接"), QAccessible::Button)));
    QCOMPARE(m_pages.desktops.size(), 1);
    QCOMPARE(whereTo(m_pages.desktops.first()),
             std::make_tuple(QStringLiteral("10.1.2.3"), 6000, QStringLiteral("viewer-7")));
    // findAccessible() skips invisible objects, so the connect page must be on top again before
    // its recent button can be found.
    m_window->navigator->pop();

    QVERIFY(pressAccessible(findAccessible(root, QStringLiteral("最近连接"), QAccessible::Button)));
    QVERIFY(m_page->recentSheet());
    QVERIFY(findAccessible(root, QStringLiteral("最近连接"), QAccessible::StaticText));
    QAccessibleInterface *entry = findAccessible(root, QStringLiteral("本机被控端"), QAccessible::Button);
    QVERIFY(entry);
    // Acts on the entry directly, so unlike a mouse click it need not wait for the panel to
    // settle.
    QVERIFY(pressAccessible(entry));
    QCOMPARE(field("addressField")->text(), QStringLiteral("127.0.0.1:28080"));
}

// The .moc include that follows supplies the meta-object code for a Q_OBJECT class declared in a
// .cpp file; without it the program does not link.
QTEST_MAIN(TestConnectPage)
#include "test_connect_page.moc"
