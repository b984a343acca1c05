// Remembered passwords: sealed at rest, offered only for the identity they were kept for, and
// nothing offered when the sealed form was tampered with.
#include "SavedPasswords.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two 32-byte identities that differ in every byte. The tampering test looks up an entry by the
// identity's lowercase hex form, so this one is stored under "5a" repeated 32 times.
const QByteArray kHost = QByteArray(32, '\x5a');
const QByteArray kOtherHost = QByteArray(32, '\x3c');
const QString kPassword = QStringLiteral("correct-horse-9");

// Blocks the test by running an event loop until the coroutine finishes, then hands back its
// result. The task is moved in because it can't be copied.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

class TestSavedPasswords : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keptSealedAndGivenBack();
    void givenOnlyForItsHost_data();
    void givenOnlyForItsHost();
    void forgetting();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path() const { return SavedPasswords::pathIn(m_dir->path()); }
};

// Qt Test runs this before each test function and again before each data row. Replacing the
// pointer deletes the previous directory, so no stored password carries over.
void TestSavedPasswords::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The sealing key lives in the data directory when no keyring answers.
    qputenv("HOME", m_dir->path().toLocal8Bit());
}

void TestSavedPasswords::keptSealedAndGivenBack()
{
    SavedPasswords saved(path());
    QVERIFY(!saved.contains(kHost));
    QVERIFY(await(saved.remember(kHost, kPassword)));
    QVERIFY(saved.contains(kHost));

    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(!stored.contains(kPassword.toUtf8()));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Another object reading the same file, as the next page would.
    SavedPasswords again(path());
    QCOMPARE(await(again.passwordFor(kHost)), std::optional<QString>(kPassword));
}

void TestSavedPasswords::givenOnlyForItsHost_data()
{
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<bool>("tamper");
    QTest::newRow("another host") << kOtherHost << false;
    QTest::newRow("no host") << QByteArray() << false;
    // Asks for the right host, so only the altered bytes can be the reason that nothing is
    // offered.
    QTest::newRow("sealed form altered") << kHost << true;
}

void TestSavedPasswords::givenOnlyForItsHost()
{
    QFETCH(QByteArray, asked);
    QFETCH(bool, tamper);
    SavedPasswords saved(path());
    QVERIFY(await(saved.remember(kHost, kPassword)));
    if (tamper) {
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
        // An open QFile refuses a second open, so it is closed before being reopened for writing.
        file.close();
        const QString key = QString::fromLatin1(kHost.toHex());
        QByteArray sealed = QByteArray::fromBase64(all.value(key).toString().toLatin1());
        // Flips one bit of the decoded bytes, for example 0x41 to 0x40. The length stays the same
        // and the text written back is still valid base64, so only the sealed content is wrong.
        sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
        all.insert(key, QString::fromLatin1(sealed.toBase64()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(all).toJson());
    }
    // Leaving the block above has closed the file and flushed the change. The object that stored
    // the password is asked again, so the altered row passes only if the answer reflects the file
    // as it is now.
    QCOMPARE(await(saved.passwordFor(asked)), std::optional<QString>());
}

void TestSavedPasswords::forgetting()
{
    SavedPasswords saved(path());
    QVERIFY(await(saved.remember(kHost, kPassword)));
    // A second entry in the same file shows that forgetting one host leaves the other readable.
    QVERIFY(await(saved.remember(kOtherHost, QStringLiteral("other-pass-22"))));
    QVERIFY(saved.forget(kHost));
    QVERIFY(!saved.contains(kHost));
    QCOMPARE(await(saved.passwordFor(kHost)), std::optional<QString>());
    QCOMPARE(await(saved.passwordFor(kOtherHost)), std::optional<QString>(QStringLiteral("other-pass-22")));
}

QTEST_GUILESS_MAIN(TestSavedPasswords)
#include "test_saved_passwords.moc"
