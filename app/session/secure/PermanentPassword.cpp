/*
 * Keeps a password as an Argon2id verifier in a file and checks typed passwords against it.
 * Nothing but the path is held in memory: checks and queries go through load(), which reads the
 * file afresh, so a change on disk counts at the next call. For the peer link the two sides reach
 * one key by different ways: linkSecret() takes the hash out of the stored verifier, while
 * deriveKey() computes it again from the typed password with the same salt and costs. Both ways,
 * and verify(), depend on passwordBytes() giving the same bytes for the same text.
 */
#include "PermanentPassword.h"

#include "OwnerOnlyFile.h"
#include "SecureLog.h"

#include <sodium.h>

namespace {

const QByteArray verifierPrefix = QByteArrayLiteral("$argon2id$");

// Bytes of the password as both sides hash them: UTF-8 of normalization form C.
QByteArray passwordBytes(const QString &password)
{
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

void wipe(QByteArray &secret)
{
    // sodium_memzero() is not optimised away as a plain memset before destruction may be. Only
    // this array's own buffer is cleared, not other copies of the secret.
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), size_t(secret.size()));
}

bool isVerifier(const QByteArray &text)
{
    // STRBYTES counts the terminating null, so the text itself must be shorter. Only prefix and
    // length are checked here; secretOf() parses the fields, so a text that passes may still yield
    // no secret.
    return text.startsWith(verifierPrefix) && text.size() < qsizetype(crypto_pwhash_STRBYTES);
}

} // namespace

PermanentPassword::PermanentPassword(const QString &filePath)
    : m_filePath(filePath)
{
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
}

PermanentPassword::Error PermanentPassword::set(const QString &password)
{
    // Counted after composition and in code points: "e" plus a combining acute accent is one
    // character, and so is an emoji that takes two QChars.
    if (password.normalized(QString::NormalizationForm_C).toUcs4().size() < kMinimumLength)
        return Error::TooShort;
    const std::optional<QByteArray> verifier = makeVerifier(password);
    if (!verifier)
        return Error::CannotHash;
    // load() trims the line end added here before it uses the verifier.
    if (QString failed = ownerOnly::write(m_filePath, *verifier + '\n'); !failed.isEmpty()) {
        qCWarning(lcSecure).noquote() << "cannot store the permanent password:" << failed;
        return Error::CannotStore;
    }
    return Error::None;
}

bool PermanentPassword::verify(const QString &password) const
{
    const Stored stored = load();
    if (stored.verifier.isEmpty())
        return false;
    QByteArray bytes = passwordBytes(password);
    // The salt and costs are read out of the verifier, so passwords stored under other limits
    // still verify.
    const bool matches = crypto_pwhash_str_verify(stored.verifier.constData(), bytes.constData(), quint64(bytes.size()))
        == 0;
    wipe(bytes);
    return matches;
}

PermanentPassword::Error PermanentPassword::clear()
{
    if (QString failed = ownerOnly::remove(m_filePath); !failed.isEmpty()) {
        qCWarning(lcSecure).noquote() << "cannot remove the permanent password:" << failed;
        return Error::CannotStore;
    }
    return Error::None;
}

bool PermanentPassword::isSet() const
{
    // Also false for a file that is refused or corrupt; fileError() tells these from a missing
    // one.
    return !load().verifier.isEmpty();
}

std::optional<PermanentPassword::LinkSecret> PermanentPassword::linkSecret() const
{
    const Stored stored = load();
    return stored.verifier.isEmpty() ? std::nullopt : secretOf(stored.verifier);
}

std::optional<QByteArray> PermanentPassword::makeVerifier(const QString &password)
{
    // Static, so it may run before any constructor has initialised libsodium. Repeated calls are
    // fine: they return 1, and only a negative result is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    QByteArray bytes = passwordBytes(password);
    char verifier[crypto_pwhash_STRBYTES];
    const int hashed = crypto_pwhash_str_alg(verifier, bytes.constData(), quint64(bytes.size()),
                                             crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                                             crypto_pwhash_ALG_ARGON2ID13);
    wipe(bytes);
    if (hashed != 0)
        return std::nullopt;
    // Copies up to the terminating null and so leaves out the padding of the fixed-size buffer.
    return QByteArray(verifier);
}

namespace {

// Accepts only text that decodes to exactly `size` bytes: a 32-byte key must be 43 characters
// without padding.
std::optional<QByteArray> fromBase64(const QByteArray &text, qsizetype size)
{
    QByteArray out(size, '\0');
    size_t length = 0;
    const char *end = nullptr;
    // With an end pointer given, libsodium stops at the first foreign character without reporting
    // an error, so the end and the length have to be compared as well.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), size_t(size), text.constData(),
                          size_t(text.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)
            != 0
        || end != text.constData() + text.size() || length != size_t(size))
        return std::nullopt;
    return out;
}

// "m=65536,t=2,p=1" into its numbers; nothing unless all three are there and p is 1.
bool readCosts(const QByteArray &text, quint32 *memKiB, quint32 *ops)
{
    const QList<QByteArray> parts = text.split(',');
    // crypto_pwhash() has no parameter for parallelism and uses one lane, so a verifier with
    // another p could not be matched by deriveKey().
    if (parts.size() != 3 || !parts[0].startsWith("m=") || !parts[1].startsWith("t=") || parts[2] != "p=1")
        return false;
    bool memOk = false;
    bool opsOk = false;
    *memKiB = parts[0].mid(2).toUInt(&memOk);
    *ops = parts[1].mid(2).toUInt(&opsOk);
    return memOk && opsOk;
}

} // namespace

// $argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>, both in unpadded standard base64.
std::optional<PermanentPassword::LinkSecret> PermanentPassword::secretOf(const QByteArray &verifier)
{
    constexpr qsizetype kKeySize = 32;
    const QList<QByteArray> fields = verifier.trimmed().split('$');
    // The leading '$' makes the first field empty, hence six fields: "", "argon2id", "v=19",
    // costs, salt, hash. Version 19 is the Argon2 1.3 that deriveKey() asks for.
    if (fields.size() != 6 || !fields[0].isEmpty() || fields[1] != "argon2id" || fields[2] != "v=19")
        return std::nullopt;
    LinkSecret secret;
    if (!readCosts(fields[3], &secret.settings.memLimitKiB, &secret.settings.opsLimit))
        return std::nullopt;
    const auto salt = fromBase64(fields[4], HandshakeMessage::PasswordSettings::kSaltSize);
    const auto key = fromBase64(fields[5], kKeySize);
    if (!salt || !key)
        return std::nullopt;
    secret.settings.salt = *salt;
    secret.key = *key;
    return secret;
}

std::optional<QByteArray> PermanentPassword::deriveKey(const QString &password,
                                                       const HandshakeMessage::PasswordSettings &settings)
{
    constexpr qsizetype kKeySize = 32;
    // The settings come from the host, so they are bounded before any memory or time is spent.
    // Widening to 64 bits comes before the multiplication, which could otherwise wrap; 65536 KiB
    // gives 67108864 bytes. The salt's size must be checked here because crypto_pwhash() takes a
    // bare pointer and no length.
    if (settings.opsLimit < crypto_pwhash_OPSLIMIT_MIN || settings.opsLimit > kMaxOpsLimit
        || quint64(settings.memLimitKiB) * 1024 < crypto_pwhash_MEMLIMIT_MIN || settings.memLimitKiB > kMaxMemLimitKiB
        || settings.salt.size() != HandshakeMessage::PasswordSettings::kSaltSize || sodium_init() < 0)
        return std::nullopt;
    QByteArray bytes = passwordBytes(password);
    QByteArray key(kKeySize, '\0');
    // Algorithm, output length and password bytes must stay the same as in makeVerifier(), or the
    // key no longer equals the hash inside the host's verifier.
    const int derived = crypto_pwhash(
        reinterpret_cast<unsigned char *>(key.data()), quint64(kKeySize), bytes.constData(), quint64(bytes.size()),
        reinterpret_cast<const unsigned char *>(settings.salt.constData()), settings.opsLimit,
        size_t(settings.memLimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13);
    wipe(bytes);
    if (derived != 0)
        return std::nullopt;
    return key;
}

PermanentPassword::Error PermanentPassword::fileError() const
{
    return load().error;
}

PermanentPassword::Stored PermanentPassword::load() const
{
    // The limit leaves room for the longest verifier and its line end: 127 + 1 bytes against 130.
    const ownerOnly::Read file = ownerOnly::read(m_filePath, crypto_pwhash_STRBYTES + 2);
    switch (file.status) {
    case ownerOnly::Status::Missing:
        // A missing file is the normal state without a password: no error and an empty verifier.
        return {};
    case ownerOnly::Status::Unsafe:
        qCWarning(lcSecure).noquote() << "refusing the permanent password file:" << file.detail;
        return {Error::UnsafeFile, {}};
    case ownerOnly::Status::Unreadable:
        qCWarning(lcSecure).noquote() << "cannot read the permanent password file:" << file.detail;
        return {Error::Unreadable, {}};
    case ownerOnly::Status::Ok:
        break;
    }
    const QByteArray verifier = file.bytes.trimmed();
    if (!isVerifier(verifier)) {
        qCWarning(lcSecure).noquote() << m_filePath << "holds no Argon2id verifier";
        return {Error::Corrupt, {}};
    }
    return {Error::None, verifier};
}
