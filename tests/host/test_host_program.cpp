/*
 * Runs the built program as a child process and judges it from outside, by its exit code, its
 * output and its window. Some cases copy it with Install, to choose which application library lies
 * beside it, if any; the others start the built program where it stands. run() waits for the end
 * and collects the results, while showsTheApplicationWindow() holds the process itself, because it
 * has to look at the window through XScreen while the program runs. Cases that open a window need
 * an X display; the command line cases take it away.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "TarvoVersion.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A copy of the program in a directory of its own, with whatever data/app.so a case needs.
struct Install
{
    // Deleted with everything in it when the Install goes out of scope, so the program has to have
    // ended by then.
    QTemporaryDir dir;
    QString program() const { return dir.filePath("tarvo_remote"); }
    QString library() const { return dir.filePath("data/app.so"); }

    // An empty path means an install without data/app.so. False when a file or the directory could
    // not be made.
    bool setUp(const QString &libraryToUse)
    {
        if (!QFile::copy(QStringLiteral(TARVO_REMOTE), program()))
            return false;
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (libraryToUse.isEmpty())
            return true;
        // QFile::copy does not create directories, so data has to exist first.
        return QDir(dir.path()).mkpath("data") && QFile::copy(libraryToUse, library());
    }
};

// What is left of a program that has ended. The exit code is -1 for a crash or a kill, which no
// normal exit on Unix can give, as those lie between 0 and 255.
struct Run
{
    int exitCode = -1;
    QByteArray stdoutText;
    QByteArray stderrText;
    bool finished = false;
};

// Blocks until the program ends or the time is up. On a timeout the program is killed and what it
// had written so far is still returned. Check finished before exitCode: a program that could not
// be started has not crashed either, so its exit code means nothing.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // Waits for the kill to take effect, so that the exit status and the rest of the output
        // are there to read.
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdoutText = process.readAllStandardOutput();
    result.stderrText = process.readAllStandardError();
    return result;
}

// The X11 side: find the program's top-level window by title and close it as a window manager would.
class XScreen
{
public:
    // Opens the display named by DISPLAY in the test's own environment. When that fails the
    // pointer stays null, and isOpen() must be checked before any other method is called.
    XScreen()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~XScreen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display; }

    // Reads the UTF-8 title that the window carries for window managers; empty when there is none
    // or it has another type. The length is counted in units of 32 bits, so 1024 allows for 4096
    // bytes.
    QString title(Window w) const
    {
        const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        QString title;
        if (XGetWindowProperty(m_display, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
                == Success
            && data) {
            title = QString::fromUtf8(reinterpret_cast<char *>(data), int(count));
            XFree(data);
        }
        return title;
    }

    // The first viewable top-level window with this title, or 0.
    Window findViewable(const QString &wanted) const
    {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        // Lists only the direct children of the root window. A window manager that puts windows
        // inside frames of its own would hide the program's window from this search.
        XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable
                && title(children[i]) == wanted)
                found = children[i];
        }
        // Xlib allocates the list and leaves it to the caller to free.
        if (children)
            XFree(children);
        return found;
    }

    QSize size(Window w) const
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, w, &attributes);
        return {attributes.width, attributes.height};
    }

    // Asks the window to close by the WM_DELETE_WINDOW message, so the program goes through its
    // own shutdown and can return an exit code, instead of losing its connection.
    void requestClose(Window w) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &event);
        // Sending only queues the event. No other X call follows that would push it out, so
        // without the flush the program might never get it.
        XFlush(m_display);
    }

private:
    ::Display *m_display;
};

// Starts from the test's own environment, so DISPLAY carries over, and points the data directory
// at a temporary one, so no case depends on the user's data. The platform is fixed to xcb because
// XScreen can find only X11 windows.
QProcessEnvironment baseEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Qt complains on stderr without a private runtime directory; the temporary one is 0700.
    env.insert("XDG_RUNTIME_DIR", home);
    return env;
}

} // namespace

class TestHostProgram : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slot with the _data ending first and then the test once for each of its
    // rows.
    void argumentsReachTheEntry_data();
    void argumentsReachTheEntry();
    void startFailures_data();
    void startFailures();
    void showsTheApplicationWindow();
    void commandLineWithoutDisplay_data();
    void commandLineWithoutDisplay();
};

void TestHostProgram::argumentsReachTheEntry_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("a b c") << QStringList{"a", "b", "c"};
    QTest::newRow("none") << QStringList{};
    // An argument with a space must stay in one piece, an empty one must not vanish, and text
    // outside ASCII must arrive as UTF-8.
    QTest::newRow("spaces, empty, cjk") << QStringList{"two words", "", "被控端", "--x=1"};
}

// A full round trip: the probe library writes down what it was given, then closes its window,
// which has to end the program with 0.
void TestHostProgram::argumentsReachTheEntry()
{
    QFETCH(QStringList, arguments);
    Install install;
    QVERIFY(install.setUp(QStringLiteral(PROBE_APP)));
    const QString report = install.dir.filePath("report.json");
    QProcessEnvironment env = baseEnvironment(install.dir.path());
    env.insert("TARVO_PROBE_REPORT", report);

    const Run result = run(install.program(), arguments, env);
    QVERIFY2(result.finished, "the program did not end after its window was closed");
    QCOMPARE(result.exitCode, 0);

    QFile file(report);
    QVERIFY2(file.open(QIODevice::ReadOnly), "the application library never saw its window shown");
    const QJsonObject seen = QJsonDocument::fromJson(file.readAll()).object();
    // Both sides become lists of variants, so number and order count as well as text. The
    // program's own path must not be among the arguments.
    QCOMPARE(seen["arguments"].toArray().toVariantList(), QVariant(arguments).toList());
    QCOMPARE(seen["windowTitle"].toString(), QStringLiteral("TARVO Remote"));
    QCOMPARE(QSize(seen["width"].toInt(), seen["height"].toInt()), QSize(1280, 720));
    // The content had been painted before the window appeared: no empty window is ever shown.
    QVERIFY(seen["paintsBeforeShown"].toInt() >= 1);
}

void TestHostProgram::startFailures_data()
{
    QTest::addColumn<QString>("library"); // empty: no data/app.so at all
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("mentions"); // "%LIB%" stands for the full library path
    QTest::newRow("no library") << QString() << QStringList{} << QStringList{"%LIB%", "No such file"};
    // This library loads, but lacks the function the program looks up.
    QTest::newRow("no entry") << QStringLiteral(PROBE_NOENTRY) << QStringList{}
                              << QStringList{"%LIB%", "tarvo_app_main"};
    QTest::newRow("no view") << QStringLiteral(PROBE_APP) << QStringList{"TARVO_PROBE_NO_VIEW=1"}
                             << QStringList{"%LIB%", "no view"};
    // Pairs with nothing after the equals sign remove the variable, so this also undoes the xcb
    // setting from baseEnvironment().
    QTest::newRow("no display") << QStringLiteral(PROBE_APP) << QStringList{"DISPLAY=", "QT_QPA_PLATFORM="}
                                << QStringList{"DISPLAY"};
}

// Whatever goes wrong at the start, the program has to exit with 1 and say so in a single line on
// standard error that begins with its name.
void TestHostProgram::startFailures()
{
    QFETCH(QString, library);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, mentions);
    Install install;
    QVERIFY(install.setUp(library));
    QProcessEnvironment env = baseEnvironment(install.dir.path());
    for (const QString &pair : environment) {
        const QString name = pair.section('=', 0, 0);
        // Takes all that follows the first equals sign: "TARVO_PROBE_NO_VIEW=1" gives "1", and
        // "DISPLAY=" gives an empty value.
        const QString value = pair.section('=', 1);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    const Run result = run(install.program(), {"a"}, env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    const QString text = QString::fromLocal8Bit(result.stderrText).trimmed();
    QVERIFY2(!text.contains('\n'), qPrintable("more than one line: " + text));
    QVERIFY2(text.startsWith("tarvo_remote: "), qPrintable(text));
    // Taken by value because the placeholder is replaced in it; the library's path is known only
    // once the temporary directory exists.
    for (QString m : mentions) {
        m.replace("%LIB%", install.library());
        QVERIFY2(text.contains(m), qPrintable(QStringLiteral("'%1' not in: %2").arg(m, text)));
    }
}

void TestHostProgram::showsTheApplicationWindow()
{
    const QString program = QStringLiteral(TARVO_REMOTE);
    // The build makes app.so along with this test; without it there is nothing to show.
    QVERIFY2(QFile::exists(QFileInfo(program).dir().filePath("data/app.so")), "the application library is missing");
    XScreen display;
    QVERIFY(display.isOpen());
    // Declared before the process and so destroyed after it: when a check fails, the program is
    // ended before its data directory is removed.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = baseEnvironment(home.path());
    // The gate says which screen it settled on.
    env.insert("QT_LOGGING_RULES", "tarvo.app.gate.debug=true");
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForStarted());

    Window window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = display.findViewable("TARVO Remote")) != 0, 20000);
    QCOMPARE(display.size(window), QSize(1280, 720));
    // With an empty data directory the gate settles on the login screen, and the program runs on.
    QByteArray log;
    // Each read empties the buffer and the message may arrive in pieces, so the pieces are joined
    // before searching.
    QTRY_VERIFY_WITH_TIMEOUT((log += process.readAllStandardError()).contains("gate shows \"loginPage\""), 20000);
    QCOMPARE(process.state(), QProcess::Running);

    display.requestClose(window);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestHostProgram::commandLineWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // patterns the whole standard output and error must match
    QTest::addColumn<QString>("err");

    const QString usage = QStringLiteral("usage: tarvo_remote [^\\n]*\\n");
    // The first line must end with [--version], and the description of --version must be the last
    // line of the output.
    QTest::newRow("help") << QStringList{"--help"} << 0
                          << QStringLiteral("usage: tarvo_remote [^\\n]*\\[--version\\]\\n\\n.*\\n"
                                            "  --version +\\S[^\\n]*\\n")
                          << QString();
    // Escaped because a dot in the version would otherwise match any character.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << QRegularExpression::escape(QStringLiteral("tarvo_remote " TARVO_VERSION "\n"))
                             << QString();
    // Mistakes in the options exit with 2 and print the usage; a missing display exits with 1 and
    // does not.
    QTest::newRow("unknown option") << QStringList{"--fullscreen"} << 2 << QString()
                                    << "tarvo_remote: unknown option --fullscreen\\n" + usage;
    QTest::newRow("bad port") << QStringList{"--share", "--port", "0"} << 2 << QString()
                              << "tarvo_remote: --port needs a port number from 1 to 65535\\n" + usage;
    QTest::newRow("no option") << QStringList{} << 1 << QString()
                               << QStringLiteral("tarvo_remote: no display to open the window on[^\\n]*\\n");
    QTest::newRow("connect") << QStringList{"--connect", "10.0.0.5"} << 1 << QString()
                             << QStringLiteral("tarvo_remote: no display to open the window on[^\\n]*\\n");
}

// As over SSH: the program answers what needs no window, and only then asks for a display.
void TestHostProgram::commandLineWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QProcessEnvironment env = baseEnvironment(home.path());
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));

    const Run result = run(QStringLiteral(TARVO_REMOTE), arguments, env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    // Anchored at both ends, so extra output fails the case and an empty pattern accepts only
    // empty output. The dot also matches line breaks, which the help text needs.
    const auto matches = [](const QString &pattern, const QByteArray &text) {
        const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern),
                                       QRegularExpression::DotMatchesEverythingOption);
        return whole.match(QString::fromUtf8(text)).hasMatch();
    };
    QVERIFY2(matches(out, result.stdoutText), result.stdoutText.constData());
    QVERIFY2(matches(err, result.stderrText), result.stderrText.constData());
}

// The test has no windows of its own; it needs only the event loop, for the child process and the
// timed waits.
QTEST_GUILESS_MAIN(TestHostProgram)
#include "test_host_program.moc"
