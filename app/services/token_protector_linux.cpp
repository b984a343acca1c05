// Linux: the token is sealed with libsodium's secretbox under a random 32-byte key. The key
// lives in the desktop's Secret Service; where none answers (headless hosts, CI), it lives in
// a key file in the data directory that only its owner can read.
#include "TokenProtector.h"

#include "DataDirectory.h"
#include "ServicesLog.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString keychainService = QStringLiteral("TARVO Remote");
const QString keychainKey = QStringLiteral("session-key");
const QString keyFileName = QStringLiteral("/session.key");
constexpr int keySize = crypto_secretbox_KEYBYTES;

// Needs libsodium initialised, which create() sees to. The buffer may start uninitialised because
// every byte is overwritten.
QByteArray randomKey()
{
    QByteArray key(keySize, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}

// Missing means the service works but holds no key, so a new one may be stored there; Unavailable
// sends sealingKey() to the key file.
enum class KeyringAnswer { Found, Missing, Unavailable };

struct KeyringRead
{
    KeyringAnswer answer;
    QByteArray key;
};

QCoro::Task<KeyringRead> readKeyring()
{
    QKeychain::ReadPasswordJob job(keychainService);
    // The job is a local of this coroutine, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    // Without a Secret Service the job has to fail, not fall back to unencrypted storage; the key
    // file takes that role.
    job.setInsecureFallback(false);
    job.setKey(keychainKey);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    // An entry of another size is not used as a key. It falls through to Unavailable, not Missing,
    // so sealingKey() does not overwrite it.
    if (job.error() == QKeychain::NoError && job.binaryData().size() == keySize)
        co_return KeyringRead{KeyringAnswer::Found, job.binaryData()};
    if (job.error() == QKeychain::EntryNotFound)
        co_return KeyringRead{KeyringAnswer::Missing, {}};
    qCDebug(lcAuth) << "secret service unavailable:" << job.errorString();
    co_return KeyringRead{KeyringAnswer::Unavailable, {}};
}

// False tells sealingKey() that the key was not stored and must not be used for sealing.
QCoro::Task<bool> writeKeyring(QByteArray key)
{
    QKeychain::WritePasswordJob job(keychainService);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(keychainKey);
    job.setBinaryData(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        qCDebug(lcAuth) << "secret service refused the key:" << job.errorString();
    co_return job.error() == QKeychain::NoError;
}

QString keyFilePath()
{
    return tarvo::dataDir() + keyFileName;
}

// A key file that someone else owns or can read is not trusted: the key may have leaked.
std::optional<QByteArray> readKeyFile(const QString &path)
{
    // O_NOFOLLOW refuses a symbolic link in the file's place. A file that is absent or cannot be
    // opened gives nullopt without a warning.
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st = {};
    QByteArray key(keySize, Qt::Uninitialized);
    // The checks use the open descriptor, so they concern the very file that is read, even if the
    // path is replaced meanwhile. Mode 0600 passes, since 0600 & 077 is 0; mode 0640 leaves 040
    // and is refused. A file with fewer than keySize bytes fails at the read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0
        && ::read(fd, key.data(), size_t(keySize)) == keySize;
    ::close(fd);
    if (!ok) {
        qCWarning(lcAuth) << "ignoring unsafe or damaged key file" << path;
        return std::nullopt;
    }
    return key;
}

// The file is created owner-only before a byte is written, and never over an existing one.
QByteArray createKeyFile(const QString &path)
{
    QByteArray encoded = QFile::encodeName(path);
    int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A usable key already there is kept, because tokens sealed under it would otherwise
        // become unreadable. One that readKeyFile() refuses is removed and replaced.
        if (std::optional<QByteArray> existing = readKeyFile(path))
            return *existing;
        ::unlink(encoded.constData());
        // Still exclusive: if another process creates the file after the unlink, this open fails
        // and the function throws instead of overwriting that key.
        fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        throw std::runtime_error(path.toStdString() + ": " + std::strerror(errno));
    QByteArray key = randomKey();
    // The key must be on disk before a token is sealed under it, hence the fsync. After a failure
    // the partial file is removed, so that a later call does not find a damaged key.
    bool written = ::write(fd, key.constData(), size_t(keySize)) == keySize && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(encoded.constData());
        throw std::runtime_error(path.toStdString() + ": cannot write key file");
    }
    return key;
}

// Seals a token as nonce, MAC and ciphertext in one byte array. protect() settles on a single key,
// from the keyring if possible and otherwise from the key file, while unprotect() tries both,
// since the sealed bytes do not say which key was used.
class SecretboxTokenProtector final : public TokenProtector
{
public:
    QCoro::Task<ServiceResult<QByteArray>> protect(QByteArray plain) override
    {
        // sealingKey() and createKeyFile() report trouble by throwing; it is turned into a failure
        // here because service operations answer with a result.
        try {
            QByteArray key = co_await sealingKey();
            co_return ServiceResult<QByteArray>::success(seal(plain, key));
        } catch (const std::exception &error) {
            co_return ServiceResult<QByteArray>::failure(QString::fromUtf8(error.what()));
        }
    }

    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray sealed) override
    {
        // The shortest sealed form is that of an empty token: a 24-byte nonce and a 16-byte MAC,
        // 40 bytes. Anything shorter would give open() a negative plaintext size.
        if (sealed.size() < int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
            co_return std::nullopt;
        // A token sealed while no Secret Service answered is under the key file's key.
        KeyringRead keyring = co_await readKeyring();
        std::optional<QByteArray> keyFile = readKeyFile(keyFilePath());
        // The keyring's key goes first. It is empty unless the answer was Found, and the size
        // check then skips it. A key that does not fit fails the MAC check in open(), and the loop
        // moves on to the next.
        for (const std::optional<QByteArray> &key : {std::optional<QByteArray>(keyring.key), keyFile}) {
            if (key && key->size() == keySize) {
                if (std::optional<QByteArray> plain = open(sealed, *key))
                    co_return plain;
            }
        }
        co_return std::nullopt;
    }

private:
    // Throws std::runtime_error when the key file cannot be made.
    QCoro::Task<QByteArray> sealingKey()
    {
        // Only a key that is already stored somewhere is returned; a token sealed under any other
        // could not be opened after a restart.
        KeyringRead keyring = co_await readKeyring();
        if (keyring.answer == KeyringAnswer::Found)
            co_return keyring.key;
        if (keyring.answer == KeyringAnswer::Missing) {
            // If the keyring refuses this new key it is dropped, and the key file supplies another
            // one.
            QByteArray key = randomKey();
            if (co_await writeKeyring(key))
                co_return key;
        }
        co_return createKeyFile(keyFilePath());
    }

    // Wipes the key once it has served.
    static QByteArray seal(const QByteArray &plain, QByteArray &key)
    {
        // A token of 100 bytes takes 24 + 16 + 100 = 140 bytes.
        QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
        auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
        // A nonce must not repeat under the same key, so each call draws a new one. It is not
        // secret and travels in front, where open() finds it.
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char *>(plain.constData()), size_t(plain.size()), nonce,
                              reinterpret_cast<const unsigned char *>(key.constData()));
        sodium_memzero(key.data(), size_t(key.size()));
        return sealed;
    }

    // Expects at least nonce and MAC in `sealed`; unprotect() checks that before calling.
    static std::optional<QByteArray> open(const QByteArray &sealed, const QByteArray &key)
    {
        const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
        const qsizetype cipherSize = sealed.size() - crypto_secretbox_NONCEBYTES;
        QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
        // Non-zero means that the MAC did not match: another key, altered bytes, or data that was
        // never sealed, such as a token in clear text.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                       nonce + crypto_secretbox_NONCEBYTES, size_t(cipherSize), nonce,
                                       reinterpret_cast<const unsigned char *>(key.constData()))
            != 0)
            return std::nullopt;
        return plain;
    }
};

} // namespace

std::unique_ptr<TokenProtector> TokenProtector::create()
{
    // Must come before any other libsodium call in this file. A repeated call returns 1, so only a
    // negative result is a failure, and that ends the program.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    return std::make_unique<SecretboxTokenProtector>();
}
