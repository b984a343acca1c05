// Settings kept between runs: what a stored value reads as, including values edited by hand
// into nonsense, and which changes are refused.
#include "AppSettings.h"
#include "ControlMessage.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The tests come in two sets of four slots, one for the viewer cap and one for the quality level.
// Each row works on an INI file in its own temporary folder, so no value leaks from one row to the
// next.
class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    void storedViewerCapReadsAs_data();
    void storedViewerCapReadsAs();
    void viewerCapChanges_data();
    void viewerCapChanges();
    void storedQualityReadsAs_data();
    void storedQualityReadsAs();
    void qualityChanges_data();
    void qualityChanges();
};

void TestAppSettings::storedViewerCapReadsAs_data()
{
    // A QVariant column lets one table hold numbers, text and the invalid value, which stands for
    // a key that was never written.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("read");
    QTest::newRow("nothing stored") << QVariant() << AppSettings::kDefaultMaxViewers;
    QTest::newRow("one") << QVariant(1) << 1;
    QTest::newRow("the limit") << QVariant(AppSettings::kMaxViewersLimit) << AppSettings::kMaxViewersLimit;
    QTest::newRow("zero") << QVariant(0) << AppSettings::kDefaultMaxViewers;
    QTest::newRow("negative") << QVariant(-4) << AppSettings::kDefaultMaxViewers;
    // One above the limit reads as the default; it is not cut down to the limit.
    QTest::newRow("over the limit") << QVariant(AppSettings::kMaxViewersLimit + 1) << AppSettings::kDefaultMaxViewers;
    QTest::newRow("words") << QVariant(QStringLiteral("many")) << AppSettings::kDefaultMaxViewers;
}

void TestAppSettings::storedViewerCapReadsAs()
{
    QFETCH(QVariant, stored);
    QFETCH(int, read);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    // The QSettings object lives only for this statement, and its destructor writes the value to
    // disk before AppSettings opens the file.
    if (stored.isValid())
        QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("host/max_viewers"), stored);
    QCOMPARE(AppSettings(file).maxViewers(), read);
}

void TestAppSettings::viewerCapChanges_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one") << 1 << true;
    QTest::newRow("three") << 3 << true;
    QTest::newRow("the limit") << AppSettings::kMaxViewersLimit << true;
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("over the limit") << AppSettings::kMaxViewersLimit + 1 << false;
}

void TestAppSettings::viewerCapChanges()
{
    QFETCH(int, count);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    // Starting from 5 shows that a refused change leaves the old value alone: after a refused 0
    // the file still reads 5. It also means the limit cannot drop below 5 without failing here.
    QVERIFY(AppSettings(file).setMaxViewers(5));
    QCOMPARE(AppSettings(file).setMaxViewers(count), accepted);
    // A new reader, as the next run would be.
    QCOMPARE(AppSettings(file).maxViewers(), accepted ? count : 5);
}

void TestAppSettings::storedQualityReadsAs_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("read");
    // Levels 1 to 4 are valid, so 0 and 5 test the first value outside each end.
    QTest::newRow("nothing stored") << QVariant() << ControlMessage::kDefaultQuality;
    QTest::newRow("lowest") << QVariant(1) << 1;
    QTest::newRow("lossless") << QVariant(4) << 4;
    QTest::newRow("zero") << QVariant(0) << ControlMessage::kDefaultQuality;
    QTest::newRow("five") << QVariant(5) << ControlMessage::kDefaultQuality;
    QTest::newRow("words") << QVariant(QStringLiteral("best")) << ControlMessage::kDefaultQuality;
}

void TestAppSettings::storedQualityReadsAs()
{
    QFETCH(QVariant, stored);
    QFETCH(int, read);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    if (stored.isValid())
        QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("viewer/quality"), stored);
    QCOMPARE(AppSettings(file).qualityLevel(), read);
}

void TestAppSettings::qualityChanges_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lowest") << 1 << true;
    QTest::newRow("lossless") << 4 << true;
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("five") << 5 << false;
}

void TestAppSettings::qualityChanges()
{
    QFETCH(int, level);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    // No row uses 3, so the final read tells the outcomes apart: an accepted 4 reads as 4, a
    // refused 5 leaves 3.
    QVERIFY(AppSettings(file).setQualityLevel(3));
    QCOMPARE(AppSettings(file).setQualityLevel(level), accepted);
    QCOMPARE(AppSettings(file).qualityLevel(), accepted ? level : 3);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
