// The settings screen driven with real key and mouse events; saving reaches the app-wide
// rendezvous client, and nothing else leaves the screen.
#include "AccessibleTree.h"
#include "AppSettings.h"
#include "FilledButton.h"
#include "ListEntry.h"
#include "OutlinedField.h"
#include "PageTestSupport.h"
#include "RadioEntry.h"
#include "RelayService.h"
#include "SavedPasswords.h"
#include "SettingsPage.h"
#include "Switch.h"
#include "TarvoVersion.h"
#include "TrustedHosts.h"
#include "TrustedHostsFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>

namespace {
// These captions are lookup keys as well as text: the tests hand them to field() and
// findControl(), so they must match the wording on the screen exactly.
const QString kHost = QStringLiteral("服务器地址");
const QString kIdPort = QStringLiteral("ID服务端口");
const QString kRelayPort = QStringLiteral("中继端口");
const QString kSaved = QStringLiteral("服务器配置已保存");

// Found by its caption. No match gives null, where the two lookups below end the run instead.
QAbstractButton *saveButton(QWidget *page)
{
    for (FilledButton *b : page->findChildren<FilledButton *>())
        if (b->text() == QStringLiteral("保存配置"))
            return b;
    return nullptr;
}

// The title is matched against the accessible name, so a switch without its name for screen
// readers is not found here. qFatal ends the process, which is why callers use the result without
// a null check and no return follows the loop.
Switch *switchNamed(QWidget *page, const QString &title)
{
    for (Switch *s : page->findChildren<Switch *>())
        if (s->accessibleName() == title)
            return s;
    qFatal("no switch %s", qPrintable(title));
}

// The whole caption has to match: 高画质 is also the tail of 最高画质, so a looser comparison could hand
// back the wrong level.
RadioEntry *quality(QWidget *page, const QString &title)
{
    for (RadioEntry *e : page->findChildren<RadioEntry *>())
        if (e->text() == title)
            return e;
    qFatal("no entry %s", qPrintable(title));
}

// Replaces the content of a field the way a user would: click for focus, select all, type over the
// selection.
void typeInto(OutlinedField *f, const QString &text)
{
    QTest::mouseClick(f, Qt::LeftButton, {}, f->rect().center());
    f->selectAll();
    // keyClicks() with an empty text sends no key at all and would leave the selected text in
    // place, so clearing needs a Backspace of its own.
    if (text.isEmpty())
        QTest::keyClick(f, Qt::Key_Backspace);
    else
        QTest::keyClicks(f, text);
    // Also shows that the field takes the text as it is, letters in a port field included. A
    // failed QCOMPARE returns only from this helper; the calling test is marked failed but runs
    // on.
    QCOMPARE(f->text(), text);
}

// Goes from each value label to its parent and looks for the title label there, so the two belong
// together only while they sit under the same widget. No match gives an empty string, which fails
// against the non-empty texts aboutLines() expects.
QString valueOfLine(QWidget *page, const QString &title)
{
    for (QLabel *l : page->findChildren<QLabel *>(QStringLiteral("listEntryValue"))) {
        auto *titleLabel = l->parentWidget()->findChild<QLabel *>(QStringLiteral("listEntryTitle"));
        if (titleLabel && titleLabel->text() == title)
            return l->text();
    }
    return {};
}
} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around each test function and each of
// its data rows. A slot ending in _data supplies the rows for the slot of the same name without
// the suffix. The tests count on this: rows that save or keep something are followed by rows that
// expect the defaults again.
class TestSettingsPage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsFromDefaults();
    void savePorts_data();
    void savePorts();
    void enterWalksTheFormToSave();
    void reopeningShowsDefaultsAgain();
    void switchesAndQualityStayOnTheScreen();
    void aboutLines();
    void accessibleControls();
    void trustedHostsAreListedAndRemoved();
    void rememberedPasswordGoesWithTheLastPin();
    void viewerCapIsKept_data();
    void viewerCapIsKept();

private:
    SettingsPage *openPage();
    // Looked up on each call rather than kept in a member, because the harness is replaced between
    // tests and a kept pointer could belong to an earlier one.
    RelayService *relay() const { return service<RelayService>(); }

    // Held for the whole run, while the harness below lives for one test or data row. Members are
    // destroyed in reverse order, so a harness that still exists at the end goes before the theme.
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<PageHarness> m_harness;
};

void TestSettingsPage::initTestCase()
{
    m_theme = installAppLook();
    QVERIFY(m_theme);
    // A static hook, set before the first init() builds a harness. The factory creates a new
    // client instead of handing out a shared one; savePorts() expects the default port again at
    // the start of each row.
    PageHarness::registerMoreServices = [](ServiceScope &scope) {
        scope.add<RelayService>([] { return new RelayService; });
    };
}

void TestSettingsPage::init()
{
    // No backend is involved: the screen only talks to the rendezvous client.
    m_harness = std::make_unique<PageHarness>(QStringLiteral("http://127.0.0.1:9"));
    // Gives the directory a way to build the page; reopeningShowsDefaultsAgain() calls it directly
    // when the named route yields no page.
    PageDirectory::instance().settings = [] { return new SettingsPage; };
}

void TestSettingsPage::cleanup()
{
    // Destroyed here and not left to the assignment in init(): make_unique would build the next
    // harness before the old one was released, and two would exist for a moment.
    m_harness.reset();
}

// Uses the constructor without a folder. The two tests on pinned hosts build the page themselves,
// with a temporary folder that holds their files.
SettingsPage *TestSettingsPage::openPage()
{
    auto *page = new SettingsPage;
    m_harness->show(page);
    return page;
}

void TestSettingsPage::startsFromDefaults()
{
    SettingsPage *page = openPage();
    QCOMPARE(field(page, kHost)->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(field(page, kIdPort)->text(), QStringLiteral("21115"));
    QCOMPARE(field(page, kRelayPort)->text(), QStringLiteral("21116"));
    QVERIFY(field(page, kIdPort)->isNumeric());
    QVERIFY(field(page, kRelayPort)->isNumeric());
    // The host stays free text because names are allowed as well as addresses, as the "host name"
    // row of savePorts_data() shows.
    QVERIFY(!field(page, kHost)->isNumeric());
    QVERIFY(page->p2pEnabled() && page->clipboardSyncEnabled() && page->fileTransferEnabled());
    // Levels follow the entries: across these tests 标准画质 is 2, 高画质 is 3 and 最高画质 is 4.
    QCOMPARE(page->qualityLevel(), 2);
    QVERIFY(quality(page, QStringLiteral("标准画质"))->isChecked());
}

// The first three columns are what is typed, the last three what the client must hold after the
// save.
void TestSettingsPage::savePorts_data()
{
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("relayText");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("relayPort");
    QTest::newRow("numbers") << "10.0.0.9"
                             << "3000"
                             << "4000"
                             << "10.0.0.9" << 3000 << 4000;
    // Blanks at either end are dropped before the value is used, so " 3000 " becomes port 3000 and
    // does not fall back to the default.
    QTest::newRow("blanks around") << "  10.0.0.9 "
                                   << " 3000 "
                                   << "4000 "
                                   << "10.0.0.9" << 3000 << 4000;
    // A port that is not wholly a number is replaced by its default, not cut down to its digits:
    // "12a" gives 21116 and not 12.
    QTest::newRow("letters") << "10.0.0.9"
                             << "abc"
                             << "12a"
                             << "10.0.0.9" << 21115 << 21116;
    QTest::newRow("empty") << "10.0.0.9"
                           << ""
                           << ""
                           << "10.0.0.9" << 21115 << 21116;
    // The ports fall back independently: "x" becomes 21115 while the valid 5000 beside it is kept.
    QTest::newRow("one of each") << "10.0.0.9"
                                 << "x"
                                 << "5000"
                                 << "10.0.0.9" << 21115 << 5000;
    // The host has no such fallback. Three blanks are trimmed to an empty host, which is saved as
    // it is, and the ports next to it still apply.
    QTest::newRow("blank host") << "   "
                                << "3000"
                                << "4000"
                                << "" << 3000 << 4000;
    QTest::newRow("host name") << "rendezvous.example"
                               << "3000"
                               << "4000"
                               << "rendezvous.example" << 3000 << 4000;
}

void TestSettingsPage::savePorts()
{
    QFETCH(QString, hostText);
    QFETCH(QString, idText);
    QFETCH(QString, relayText);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, relayPort);
    SettingsPage *page = openPage();
    typeInto(field(page, kHost), hostText);
    typeInto(field(page, kIdPort), idText);
    typeInto(field(page, kRelayPort), relayText);
    // This also depends on a new client for each row, since the row before has already saved a
    // port of its own.
    QCOMPARE(relay()->serverPort(), 21115); // nothing applies before the save
    QTest::mouseClick(saveButton(page), Qt::LeftButton);
    QCOMPARE(relay()->serverHost(), host);
    QCOMPARE(relay()->serverPort(), port);
    QCOMPARE(relay()->relayPort(), relayPort);
    QCOMPARE(m_harness->message(), kSaved);
    // Saving changes no registration state.
    QVERIFY(!relay()->isRegistered());
    QVERIFY(!relay()->isConnecting());
    // In the "letters" row the field still reads "abc" although the client was given 21115.
    QCOMPARE(field(page, kIdPort)->text(), idText); // the fields show what was typed
}

void TestSettingsPage::enterWalksTheFormToSave()
{
    SettingsPage *page = openPage();
    typeInto(field(page, kHost), QStringLiteral("10.1.1.1"));
    QTest::keyClick(field(page, kHost), Qt::Key_Return);
    QVERIFY(field(page, kIdPort)->hasFocus());
    // Typed without typeInto(), whose click would give the field focus by itself; here the keys
    // depend on the focus that Return moved. Selecting all makes 7000 replace 21115 instead of
    // being added to it.
    field(page, kIdPort)->selectAll();
    QTest::keyClicks(field(page, kIdPort), QStringLiteral("7000"));
    QTest::keyClick(field(page, kIdPort), Qt::Key_Return);
    QVERIFY(field(page, kRelayPort)->hasFocus());
    // The relay port is left untouched, so the walk also passes through a field that still holds
    // its default.
    QTest::keyClick(field(page, kRelayPort), Qt::Key_Return);
    QVERIFY(saveButton(page)->hasFocus());
    QCOMPARE(relay()->serverHost(), QStringLiteral("127.0.0.1")); // Enter in a field saves nothing
    // Space presses the button that has the focus, so the whole form can be filled in and saved
    // without the mouse.
    QTest::keyClick(saveButton(page), Qt::Key_Space);
    QTRY_COMPARE(relay()->serverHost(), QStringLiteral("10.1.1.1"));
    QCOMPARE(relay()->serverPort(), 7000);
    QCOMPARE(m_harness->message(), kSaved);
}

void TestSettingsPage::reopeningShowsDefaultsAgain()
{
    Navigator *navigator = m_harness->navigator();
    // A page underneath gives pop() something to return to.
    navigator->push(recordedPage("earlierPage"));
    SettingsPage *page = openPage();
    typeInto(field(page, kHost), QStringLiteral("10.2.2.2"));
    typeInto(field(page, kIdPort), QStringLiteral("1111"));
    typeInto(field(page, kRelayPort), QStringLiteral("2222"));
    QTest::mouseClick(saveButton(page), Qt::LeftButton);
    QVERIFY(navigator->pop());

    QWidget *again = navigator->pushNamed(QStringLiteral("/settings"));
    // When the route gives no page, the registered factory builds one, so the checks below run on
    // a new page either way.
    if (!again) {
        again = PageDirectory::instance().settings();
        navigator->push(again);
    }
    QCOMPARE(field(again, kHost)->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(field(again, kIdPort)->text(), QStringLiteral("21115"));
    QCOMPARE(field(again, kRelayPort)->text(), QStringLiteral("21116"));
    QCOMPARE(relay()->serverHost(), QStringLiteral("10.2.2.2"));
    QCOMPARE(relay()->serverPort(), 1111);
    QCOMPARE(relay()->relayPort(), 2222);
}

void TestSettingsPage::switchesAndQualityStayOnTheScreen()
{
    Navigator *navigator = m_harness->navigator();
    navigator->push(recordedPage("earlierPage"));
    SettingsPage *page = openPage();
    // The switches start on, so one activation turns each off. The mouse is used here and the
    // Space key on the next switch, which covers both ways of operating them.
    QTest::mouseClick(switchNamed(page, QStringLiteral("启用 P2P 直连")), Qt::LeftButton);
    Switch *clipboard = switchNamed(page, QStringLiteral("剪贴板同步"));
    clipboard->setFocus();
    QTest::keyClick(clipboard, Qt::Key_Space);
    QVERIFY(!page->p2pEnabled());
    QVERIFY(!page->clipboardSyncEnabled());
    // Checked before its own click, to show that the other two switches do not affect it.
    QVERIFY(page->fileTransferEnabled());
    QTest::mouseClick(switchNamed(page, QStringLiteral("文件传输")), Qt::LeftButton);
    QVERIFY(!page->fileTransferEnabled());
    QTest::mouseClick(quality(page, QStringLiteral("最高画质")), Qt::LeftButton);
    QCOMPARE(page->qualityLevel(), 4);
    QVERIFY(!quality(page, QStringLiteral("标准画质"))->isChecked());

    // Nothing outside the screen changed but the kept choices, and a new screen shows them.
    QCOMPARE(relay()->serverHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(relay()->serverPort(), 21115);
    // Unlike a save, changing a switch or the quality puts up no message.
    QCOMPARE(m_harness->message(), QString());
    QVERIFY(navigator->pop());
    auto *again = new SettingsPage;
    navigator->push(again);
    QVERIFY(!again->p2pEnabled());
    // A new AppSettings object is made for each check, so the value has to come from the stored
    // settings and not from the state of a page.
    QVERIFY(!AppSettings().p2pEnabled());
    QVERIFY(!again->clipboardSyncEnabled() && !again->fileTransferEnabled());
    QVERIFY(!AppSettings().clipboardSyncEnabled() && !AppSettings().fileTransferEnabled());
    QCOMPARE(again->qualityLevel(), 4);
    QVERIFY(quality(again, QStringLiteral("最高画质"))->isChecked());
    QCOMPARE(AppSettings().qualityLevel(), 4);
}

// TARVO_VERSION and TARVO_BUILD_NUMBER have to be string literals, because the expected version
// text is formed by joining them with the literals around them.
void TestSettingsPage::aboutLines()
{
    SettingsPage *page = openPage();
    QCOMPARE(valueOfLine(page, QStringLiteral("应用名称")), QStringLiteral("TARVO Remote Control"));
    // The project's version and build number, in the form "1.1.1 (Build 112)".
    QCOMPARE(valueOfLine(page, QStringLiteral("版本")),
             QStringLiteral(TARVO_VERSION " (Build " TARVO_BUILD_NUMBER ")"));
    QCOMPARE(valueOfLine(page, QStringLiteral("开源协议")), QStringLiteral("AGPL-3.0"));
    QCOMPARE(valueOfLine(page, QStringLiteral("基于")), SettingsPage::builtOnText());
    // The comparison above takes its expected text from the same function the page is checked
    // against, so the content needs this check of its own.
    QVERIFY(SettingsPage::builtOnText().contains(QStringLiteral("Qt")));
}

void TestSettingsPage::accessibleControls()
{
    SettingsPage *page = openPage();
    QWidget *window = m_harness->window();
    QVERIFY(findControl(window, QStringLiteral("设置"), QAccessible::StaticText));
    // The names stay plain char pointers because QVERIFY2 takes its message in that form;
    // fromUtf8() converts them for the lookup.
    for (const char *section : {"服务器配置", "连接设置", "画面质量", "关于"})
        QVERIFY2(findControl(window, QString::fromUtf8(section), QAccessible::StaticText), section);

    for (const QString &label : {kHost, kIdPort, kRelayPort})
        QVERIFY2(findControl(window, label, QAccessible::EditableText), qPrintable(label));
    QAccessibleInterface *port = findControl(window, kIdPort, QAccessible::EditableText);
    // The port is set through the accessibility interface, with no key events, and pressing the
    // button the same way must still save 6000.
    port->setText(QAccessible::Value, QStringLiteral("6000"));
    QAccessibleInterface *save = findControl(window, QStringLiteral("保存配置"), QAccessible::Button);
    QVERIFY(save);
    QVERIFY(pressAccessible(save));
    QCOMPARE(relay()->serverPort(), 6000);
    QCOMPARE(m_harness->message(), kSaved);

    for (const char *title : {"启用 P2P 直连", "剪贴板同步", "文件传输"}) {
        QAccessibleInterface *toggle = findControl(window, QString::fromUtf8(title), QAccessible::Button);
        QVERIFY2(toggle, title);
        // A switch is exposed as a button that can be checked, so its on or off state reaches
        // assistive tools through these two flags.
        QVERIFY(toggle->state().checkable);
        QVERIFY(toggle->state().checked);
    }
    QVERIFY(pressAccessible(findControl(window, QStringLiteral("文件传输"), QAccessible::Button)));
    QVERIFY(!page->fileTransferEnabled());

    for (const char *title : {"低画质", "标准画质", "高画质", "最高画质"})
        QVERIFY2(findControl(window, QString::fromUtf8(title), QAccessible::RadioButton), title);
    QVERIFY(pressAccessible(findControl(window, QStringLiteral("高画质"), QAccessible::RadioButton)));
    QCOMPARE(page->qualityLevel(), 3);
    // Asks the interface as well as the page: qualityLevel() alone would not show that the new
    // choice is reported as checked.
    QVERIFY(findControl(window, QStringLiteral("高画质"), QAccessible::RadioButton)->state().checked);

    QVERIFY(findControl(window, SettingsPage::builtOnText(), QAccessible::StaticText));
}

// Each pinned host shows with its fingerprint; removing one forgets its pin, so the next
// connection asks again; with none left the section says so.
void TestSettingsPage::trustedHostsAreListedAndRemoved()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("trusted-hosts.json"));
    // Eight distinct bytes and 24 filler bytes make a 32-byte fingerprint. The label checked below
    // shows just the first eight, as upper-case hex in groups of four digits. The file is written
    // before the page is built, so the page finds it on opening.
    writeTrustedHost(file, QStringLiteral("192.0.2.7:28080"),
                     QByteArray::fromHex("3f9a0c1d77b2e4a5") + QByteArray(24, '\x01'));
    auto *page = new SettingsPage(dir.path());
    m_harness->show(page);
    auto entries = page->findChildren<ListEntry *>(QStringLiteral("trustedHost"));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first()->title(), QStringLiteral("192.0.2.7:28080"));
    QVERIFY(!page->findChild<QWidget *>(QStringLiteral("noTrustedHosts")));
    const auto labels = entries.first()->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](QLabel *label) { return label->text() == QStringLiteral("指纹 3F9A 0C1D 77B2 E4A5"); }));

    auto *remove = entries.first()->findChild<QAbstractButton *>(QStringLiteral("removeTrustedHost"));
    QVERIFY(remove);
    QCOMPARE(remove->accessibleName(), QStringLiteral("移除 192.0.2.7:28080"));
    QTest::mouseClick(remove, Qt::LeftButton);
    // Waits for the placeholder, because the list may be rebuilt only once the event loop runs.
    QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("noTrustedHosts")));
    QVERIFY(page->findChildren<ListEntry *>(QStringLiteral("trustedHost")).isEmpty());
    // A new TrustedHosts object reads the file again, so the pin must be gone from disk and not
    // just from the list.
    QVERIFY(TrustedHosts(file).fingerprintFor(QStringLiteral("192.0.2.7:28080")).isEmpty());
}

// A remembered password goes with the last pin of its host: the same host trusted at another
// address keeps it.
void TestSettingsPage::rememberedPasswordGoesWithTheLastPin()
{
    QTemporaryDir dir;
    // Both addresses are pinned to this one key, which is what makes them the same host. The
    // password file is keyed by the same hex text and not by address.
    const QByteArray host = QByteArray(32, '\x07');
    QFile pins(TrustedHosts::pathIn(dir.path()));
    QVERIFY(pins.open(QIODevice::WriteOnly));
    const QString hex = QString::fromLatin1(host.toHex());
    pins.write(QJsonDocument(
                   QJsonObject{{QStringLiteral("192.0.2.7:28080"), hex}, {QStringLiteral("198.51.100.9:28080"), hex}})
                   .toJson());
    // Closing writes out the buffered data; the page built below reads both files.
    pins.close();
    QFile saved(SavedPasswords::pathIn(dir.path()));
    QVERIFY(saved.open(QIODevice::WriteOnly));
    saved.write(QJsonDocument(QJsonObject{{hex, QStringLiteral("c2VhbGVk")}}).toJson());
    saved.close();
    auto *page = new SettingsPage(dir.path());
    m_harness->show(page);
    // Returns the number of rows before the click, since the list is taken first: 2 on the first
    // call and 1 on the second.
    const auto removeFirst = [page] {
        const auto entries = page->findChildren<ListEntry *>(QStringLiteral("trustedHost"));
        QTest::mouseClick(entries.first()->findChild<QAbstractButton *>(QStringLiteral("removeTrustedHost")),
                          Qt::LeftButton);
        return entries.size();
    };
    QCOMPARE(removeFirst(), 2);
    // The second removal must not start until the list has shrunk, or it could pick the row that
    // is just going away.
    QTRY_COMPARE(page->findChildren<ListEntry *>(QStringLiteral("trustedHost")).size(), 1);
    const auto labels =
        page->findChildren<ListEntry *>(QStringLiteral("trustedHost")).first()->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](QLabel *label) { return label->text().endsWith(QStringLiteral(" · 已记住密码")); }));
    // The password is looked up by the raw key bytes, while the file holds them as hex. It is
    // still there because the second address keeps its pin.
    QVERIFY(SavedPasswords(saved.fileName()).contains(host));
    QCOMPARE(removeFirst(), 1);
    QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("noTrustedHosts")));
    QVERIFY(!SavedPasswords(saved.fileName()).contains(host));
}

// The viewer cap is kept as soon as it is typed, and a value out of range is refused with a
// message and the kept value shown again.
void TestSettingsPage::viewerCapIsKept_data()
{
    // "kept" is the stored cap after Return, which for a refused entry is the 8 the field started
    // with.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("message");
    QTest::newRow("three") << "3" << 3 << QStringLiteral("已保存：最多同时接入 3 个主控端");
    // The limits are 1 and 32: 0 falls just below, 99 lies above, and an empty field is refused in
    // the same way, not taken as "no limit".
    QTest::newRow("zero") << "0" << 8 << QStringLiteral("最多同时接入须为 1 到 32 之间的数字");
    QTest::newRow("too many") << "99" << 8 << QStringLiteral("最多同时接入须为 1 到 32 之间的数字");
    QTest::newRow("empty") << "" << 8 << QStringLiteral("最多同时接入须为 1 到 32 之间的数字");
}

void TestSettingsPage::viewerCapIsKept()
{
    QFETCH(QString, typed);
    QFETCH(int, kept);
    QFETCH(QString, message);
    SettingsPage *page = openPage();
    auto *cap = page->findChild<OutlinedField *>(QStringLiteral("maxViewersField"));
    QVERIFY(cap);
    // Every row starts from 8, so the 3 kept by the first row must not carry over into the next.
    QCOMPARE(cap->text(), QStringLiteral("8"));
    typeInto(cap, typed);
    // typeInto() has already checked that a refused entry such as 99 still stands in the field, so
    // the correction back to 8 comes with Return.
    QTest::keyClick(cap, Qt::Key_Return);
    QCOMPARE(AppSettings().maxViewers(), kept);
    QCOMPARE(cap->text(), QString::number(kept));
    QCOMPARE(m_harness->messageBar()->text(), message);
    // The next time the screen opens it shows what was kept.
    QCOMPARE(openPage()->findChild<OutlinedField *>(QStringLiteral("maxViewersField"))->text(), QString::number(kept));
}

// Supplies main() with the application object that widgets need. The .moc file is included below
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
