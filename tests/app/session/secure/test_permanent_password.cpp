// The permanent password: set, verified, refused when wrong or short, cleared; stored only as
// an owner-only Argon2id verifier.
#include "PermanentPassword.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// Masking with 07777 drops the file type but keeps setuid, setgid and sticky, so comparing with
// 0600 also catches those bits. A failed stat gives mode_t(-1), which no masked value can equal,
// so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// A file that cannot be opened reads as empty, which then fails the prefix check in
// fileHoldsOnlyASaltedVerifier.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Thirteen ASCII characters, well over the minimum of eight. The near misses in
// wrongPasswordsAreRefused_data and the search for "horse" in the stored file are built from this
// text, so change them together.
const QString password = QStringLiteral("correct horse");

} // namespace

// Test data columns hold their values by meta type, so the enum needs one for addColumn and
// QFETCH. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(PermanentPassword::Error)

class TestPermanentPassword : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip();
    void wrongPasswordsAreRefused_data();
    void wrongPasswordsAreRefused();
    void lengthIsCountedInCharacters_data();
    void lengthIsCountedInCharacters();
    void fileIsOwnerOnly();
    void fileHoldsOnlyASaltedVerifier();
    void setReplacesTheEarlierPassword();
    void composedAndDecomposedAccentsMatch();
    void clearRemovesIt();
    void unusableFilesAreRefused_data();
    void unusableFilesAreRefused();
    void viewerDerivesTheStoredKey();
    void linkSecretNeedsAStoredVerifier();
    void derivationCostIsBounded_data();
    void derivationCostIsBounded();

private:
    // Held by pointer so that init() can replace it; replacing it deletes the previous directory
    // with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// QtTest calls this before every test function and again for every data row, so no row sees a file
// left by another.
void TestPermanentPassword::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Only the temporary directory exists at this point. The "secrets" directory is not made here,
    // so the first set() has to create it.
    m_path = m_dir->path() + "/secrets/permanent-password";
}

void TestPermanentPassword::roundTrip()
{
    PermanentPassword stored(m_path);
    QVERIFY(!stored.isSet());
    QVERIFY(!stored.verify(password));
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QVERIFY(stored.isSet());
    QVERIFY(stored.verify(password));
    // Another instance over the same file, as after a restart.
    QVERIFY(PermanentPassword(m_path).verify(password));
}

void TestPermanentPassword::wrongPasswordsAreRefused_data()
{
    QTest::addColumn<QString>("attempt");
    QTest::newRow("another") << "battery staple";
    // This row and the next differ from the password only at its end, so a comparison of prefixes
    // or of a truncated password would show up here.
    QTest::newRow("one character short") << "correct hors";
    QTest::newRow("one character more") << "correct horse!";
    QTest::newRow("other case") << "Correct horse";
    QTest::newRow("empty") << "";
}

void TestPermanentPassword::wrongPasswordsAreRefused()
{
    QFETCH(QString, attempt);
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QVERIFY(!stored.verify(attempt));
}

void TestPermanentPassword::lengthIsCountedInCharacters_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<PermanentPassword::Error>("error");
    using E = PermanentPassword::Error;
    QTest::newRow("empty") << "" << E::TooShort;
    QTest::newRow("seven") << "1234567" << E::TooShort;
    QTest::newRow("eight") << "12345678" << E::None;
    // Seven CJK characters are 21 bytes of UTF-8, still seven characters.
    QTest::newRow("seven CJK") << QStringLiteral("密码密码密码密") << E::TooShort;
    // Eight characters are also eight UTF-16 units here, so this row cannot tell the two counts
    // apart; the emoji row below does.
    QTest::newRow("eight CJK") << QStringLiteral("密码密码密码密码") << E::None;
    // Seven emoji are fourteen UTF-16 units.
    QTest::newRow("seven emoji") << QStringLiteral("🔑🔑🔑🔑🔑🔑🔑") << E::TooShort;
}

void TestPermanentPassword::lengthIsCountedInCharacters()
{
    QFETCH(QString, candidate);
    QFETCH(PermanentPassword::Error, error);
    PermanentPassword stored(m_path);
    // An earlier password is needed to see what a refusal leaves behind. With "1234567" set()
    // gives TooShort and the earlier password still verifies; with "12345678" the two results
    // swap.
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QCOMPARE(stored.set(candidate), error);
    // A refused password leaves the earlier one in place.
    const bool accepted = error == PermanentPassword::Error::None;
    QCOMPARE(stored.verify(candidate), accepted);
    QCOMPARE(stored.verify(password), !accepted);
}

void TestPermanentPassword::fileIsOwnerOnly()
{
    QCOMPARE(PermanentPassword(m_path).set(password), PermanentPassword::Error::None);
    QCOMPARE(modeOf(m_path), mode_t(0600));
    // Hidden files are listed too, so a temporary file left beside the verifier would fail this as
    // well.
    QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(m_path).fileName()});
}

void TestPermanentPassword::fileHoldsOnlyASaltedVerifier()
{
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    const QByteArray first = readFile(m_path);
    QVERIFY2(first.startsWith("$argon2id$"), first.constData());
    QVERIFY(!first.contains(password.toUtf8()));
    QVERIFY(!first.contains("horse"));
    // Thirteen bytes encode with two trailing "=". Searching without them finds the encoding
    // whether or not it was stored padded.
    QVERIFY(!first.contains(password.toUtf8().toBase64(QByteArray::OmitTrailingEquals)));
    QVERIFY(!first.contains(password.toUtf8().toHex()));
    // The same password stored again gets a new salt.
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QVERIFY(readFile(m_path) != first);
}

void TestPermanentPassword::setReplacesTheEarlierPassword()
{
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QCOMPARE(stored.set(QStringLiteral("battery staple")), PermanentPassword::Error::None);
    QVERIFY(!stored.verify(password));
    QVERIFY(stored.verify(QStringLiteral("battery staple")));
}

// Both spellings look the same but differ in code points: é is U+00E9 in one, e followed by U+0301
// in the other. They match only if set() and verify() bring the text to one form before deriving
// the key.
void TestPermanentPassword::composedAndDecomposedAccentsMatch()
{
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(QStringLiteral("caf\u00e9 cr\u00e8me")), PermanentPassword::Error::None);
    QVERIFY(stored.verify(QStringLiteral("cafe\u0301 cre\u0300me")));
}

void TestPermanentPassword::clearRemovesIt()
{
    PermanentPassword stored(m_path);
    // Clearing when there is no file counts as success, not as an error.
    QCOMPARE(stored.clear(), PermanentPassword::Error::None); // nothing stored yet
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QCOMPARE(stored.clear(), PermanentPassword::Error::None);
    QVERIFY(!QFileInfo::exists(m_path));
    QVERIFY(!stored.isSet());
    QVERIFY(!stored.verify(password));
}

void TestPermanentPassword::unusableFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: keep the verifier
    QTest::addColumn<int>("mode");
    QTest::addColumn<PermanentPassword::Error>("error");
    using E = PermanentPassword::Error;
    // With the verifier itself left intact, the mode alone causes the refusal in this row and the
    // next.
    QTest::newRow("open to others") << QByteArray() << 0644 << E::UnsafeFile;
    QTest::newRow("open to group") << QByteArray() << 0660 << E::UnsafeFile;
    QTest::newRow("not a verifier") << QByteArray("correct horse\n") << 0600 << E::Corrupt;
    QTest::newRow("another algorithm") << QByteArray("$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA\n") << 0600
                                       << E::Corrupt;
    // Expected as Unreadable, not Corrupt like the short text above: an oversized file is told
    // apart from one whose content is wrong.
    QTest::newRow("too large") << QByteArray(4096, 'x') << 0600 << E::Unreadable;
}

void TestPermanentPassword::unusableFilesAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(PermanentPassword::Error, error);
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    if (!content.isEmpty()) {
        // The block closes the file on leaving, so the content is written out before the checks
        // below read it.
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(mode)), 0);

    // The same instance wrote a good file a moment ago, so its answers must come from the file as
    // it is now, not from remembered state.
    QCOMPARE(stored.fileError(), error);
    QVERIFY(!stored.isSet());
    // The right password is refused too, even in the rows where the verifier is sound and only the
    // mode is too open.
    QVERIFY(!stored.verify(password));
    // Setting it anew makes a sound file again.
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    QCOMPARE(stored.fileError(), PermanentPassword::Error::None);
    QCOMPARE(modeOf(m_path), mode_t(0600));
    QVERIFY(stored.verify(password));
}

// What the link checks instead of the password: the viewer, given only the host's settings,
// derives exactly the key inside the stored verifier; another password gives another key.
void TestPermanentPassword::viewerDerivesTheStoredKey()
{
    PermanentPassword stored(m_path);
    QCOMPARE(stored.set(password), PermanentPassword::Error::None);
    const auto secret = stored.linkSecret();
    // Must come before the dereferences below, since linkSecret() can come back empty.
    QVERIFY(secret);
    QCOMPARE(secret->key.size(), 32);
    QCOMPARE(secret->settings.salt.size(), 16);
    QCOMPARE(PermanentPassword::deriveKey(password, secret->settings), secret->key);
    QVERIFY(PermanentPassword::deriveKey(password + QLatin1Char('!'), secret->settings) != secret->key);
    // A verifier made in memory has the same form.
    const auto verifier = PermanentPassword::makeVerifier(password);
    QVERIFY(verifier);
    const auto inMemory = PermanentPassword::secretOf(*verifier);
    QVERIFY(inMemory);
    QCOMPARE(PermanentPassword::deriveKey(password, inMemory->settings), inMemory->key);
}

// No secret comes from a missing file, another Argon2 variant, a verifier with four lanes (p=4) or
// plain text.
void TestPermanentPassword::linkSecretNeedsAStoredVerifier()
{
    PermanentPassword stored(m_path);
    QVERIFY(!stored.linkSecret());
    QVERIFY(!PermanentPassword::secretOf("$argon2i$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA"));
    QVERIFY(!PermanentPassword::secretOf("$argon2id$v=19$m=65536,t=2,p=4$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA"));
    QVERIFY(!PermanentPassword::secretOf("not a verifier"));
}

void TestPermanentPassword::derivationCostIsBounded_data()
{
    QTest::addColumn<quint32>("opsLimit");
    QTest::addColumn<quint32>("memLimitKiB");
    QTest::addColumn<int>("saltSize");
    // Each row strays in one setting and keeps 2 passes, 65536 KiB or a 16 byte salt for the rest.
    // The u suffixes matter: QtTest requires a value's type to match its column exactly.
    QTest::newRow("too many passes") << PermanentPassword::kMaxOpsLimit + 1 << 65536u << 16;
    QTest::newRow("too much memory") << 2u << PermanentPassword::kMaxMemLimitKiB + 1 << 16;
    QTest::newRow("no passes") << 0u << 65536u << 16;
    QTest::newRow("short salt") << 2u << 65536u << 8;
}

// A host cannot make a viewer spend seconds or gigabytes on one attempt.
void TestPermanentPassword::derivationCostIsBounded()
{
    QFETCH(quint32, opsLimit);
    QFETCH(quint32, memLimitKiB);
    QFETCH(int, saltSize);
    // The salt's content is filler; only its length counts here.
    const HandshakeMessage::PasswordSettings settings{QByteArray(saltSize, 's'), opsLimit, memLimitKiB};
    QVERIFY(!PermanentPassword::deriveKey(password, settings));
}

// Runs without any application object, so these tests cannot lean on an event loop.
QTEST_APPLESS_MAIN(TestPermanentPassword)
#include "test_permanent_password.moc"
