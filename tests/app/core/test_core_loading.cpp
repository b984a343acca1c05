// Opening and binding the core, each case in a fresh process so that the loader's search path
// is the one the case sets: the library missing, exports missing, and the library found beside
// the code that asks for it.
#include <QProcess>
#include <QtTest>

class TestCoreLoading : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with bind() by the _data suffix and runs bind() once for each row.
    void bind_data();
    void bind();
};

void TestCoreLoading::bind_data()
{
    QTest::addColumn<QString>("libraryPath"); // LD_LIBRARY_PATH of the probe
    QTest::addColumn<bool>("viaModule");
    // The probe exits with 0 when bound and 2 on NativeLibraryError. Its 3, for a module that
    // fails to load, is expected by no row.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // the probe's line must contain this

    const QString fakes = QStringLiteral(TARVO_FAKE_ROOT);
    const QString empty = QDir::tempPath() + QStringLiteral("/tarvo-no-core");
    QTest::newRow("every export") << fakes + "/full" << false << 0 << "bound keyframe=1 due=1";
    QTest::newRow("no keyframe export is fine") << fakes + "/no_keyframe" << false << 0 << "bound keyframe=0 due=1";
    QTest::newRow("no capture timing export is fine")
        << fakes + "/no_capture_due" << false << 0 << "bound keyframe=1 due=0";
    // The probe's line says nothing about decoders, so this row shows only that construction
    // succeeds without those exports.
    QTest::newRow("no decoder handle exports is fine")
        << fakes + "/no_decoder_handles" << false << 0 << "bound keyframe=1 due=1";
    QTest::newRow("library missing") << empty << false << 2
                                     << "error: libtarvo_core.so: cannot open shared object file";
    QTest::newRow("first export missing") << fakes + "/no_init" << false << 2 << "undefined symbol: tarvo_init";
    QTest::newRow("unused export still required")
        << fakes + "/no_connect" << false << 2 << "undefined symbol: tarvo_connect";
    QTest::newRow("last export missing") << fakes + "/no_send_input" << false << 2
                                         << "undefined symbol: tarvo_send_input";
    // Pins which name is reported, so changing the order in which the binding looks up symbols can
    // break this row.
    QTest::newRow("first missing in bind order is named")
        << fakes + "/no_capture_frame_recv" << false << 2 << "undefined symbol: tarvo_capture_frame";
    // With no path set, the library has to be found by way of the module that asks for it.
    QTest::newRow("beside the loading library, no search path") << QString() << true << 0 << "bound keyframe=1 due=1";
}

void TestCoreLoading::bind()
{
    QFETCH(QString, libraryPath);
    QFETCH(bool, viaModule);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited value could let the loader find a library the row means to be absent. The
    // change goes to a child because the loader reads the variable at process start.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    if (!libraryPath.isEmpty())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TARVO_CORE_PROBE),
                viaModule ? QStringList{QStringLiteral(TARVO_CORE_PROBE_MODULE)} : QStringList{});
    // Also false when the probe could not be started.
    QVERIFY(probe.waitForFinished(30000));
    const QString line = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    // Checked before the exit code so that a failure shows what the probe printed.
    QVERIFY2(line.contains(output), qPrintable(line));
    // The exit code means something only after a normal exit, so this comes first.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), exitCode);
}

QTEST_GUILESS_MAIN(TestCoreLoading)
#include "test_core_loading.moc"
