/*
 * Reads, replaces and removes small files that only their owner may access. Reading opens the path
 * once and makes its checks on that descriptor before taking any content. Writing fills a
 * temporary file beside the target, flushes it and renames it over the target, so a reader sees
 * the old content or the new, not a mixture. Failures come back as text, where an empty string
 * means success; read() adds a status.
 */
#include "OwnerOnlyFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ownerOnly {

namespace {

// Uses errno, so call it before any other system call can overwrite it.
QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

QString modeText(mode_t mode)
{
    // Keeps the permission bits as four octal digits: 0100644 becomes "mode 0644".
    return QStringLiteral("mode %1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Why a file we are about to read is not to be trusted, or an empty string.
QString unsafeReason(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_uid != ::getuid())
        return QStringLiteral("owned by another user");
    // Any bit for group or others is enough: 0640 & 077 leaves 040 and is refused, 0600 leaves 0.
    if (st.st_mode & 077)
        return QStringLiteral("open to group or others (%1)").arg(modeText(st.st_mode));
    return {};
}

bool readAll(int fd, qsizetype size, QByteArray &out)
{
    out.resize(size);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out.data() + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat() gave; a partial read is not a success.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so go on from where it stopped.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Tries the full path first and climbs only on ENOENT. With just /a present, /a/b/c fails, the
// recursion makes /a/b, and the second mkdir makes c. New directories get mode 0700 at most;
// existing ones keep theirs.
QString ensureDirectory(const QString &directory)
{
    const QByteArray encoded = QFile::encodeName(directory);
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST)
        return {};
    if (errno == ENOENT) {
        if (QString parent = ensureDirectory(QFileInfo(directory).path()); !parent.isEmpty())
            return parent;
        if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST)
            return {};
    }
    return systemError(directory);
}

// The directory entry of a rename survives a crash only once the directory is flushed.
void syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure is not reported, since the new file is already in place.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

Read read(const QString &path, qsizetype maxSize)
{
    // Non-blocking so that a named pipe put in a file's place cannot hang us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return {Status::Missing, {}, path + QStringLiteral(": no such file")};
        // O_NOFOLLOW makes open() fail this way when the last part of the path is a link.
        if (errno == ELOOP)
            return {Status::Unsafe, {}, path + QStringLiteral(": a symbolic link")};
        return {Status::Unreadable, {}, systemError(path)};
    }
    Read result;
    struct stat st = {};
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        result = {Status::Unreadable, {}, systemError(path)};
    } else if (QString unsafe = unsafeReason(st); !unsafe.isEmpty()) {
        result = {Status::Unsafe, {}, path + QStringLiteral(": ") + unsafe};
    } else if (st.st_size > maxSize) {
        result = {Status::Unreadable, {}, path + QStringLiteral(": larger than %1 bytes").arg(maxSize)};
    } else if (!readAll(fd, qsizetype(st.st_size), result.bytes)) {
        result = {Status::Unreadable, {}, systemError(path)};
    } else {
        result.status = Status::Ok;
    }
    ::close(fd);
    return result;
}

QString write(const QString &path, const QByteArray &bytes)
{
    const QString directory = QFileInfo(path).path();
    if (QString failed = ensureDirectory(directory); !failed.isEmpty())
        return failed;
    // In the same directory, because rename() replaces in one step only within a file system.
    // mkostemp() writes the real name over the X's.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return systemError(path);
    // Flushed before the rename; otherwise a crash could leave the new name on incomplete content.
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The error text is made before close(), which may change errno.
    QString failed = written ? QString() : systemError(path);
    ::close(fd);
    if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failed = systemError(path);
    if (!failed.isEmpty()) {
        ::unlink(temporary.constData());
        return failed;
    }
    syncDirectory(directory);
    return {};
}

QString remove(const QString &path)
{
    // A file already gone counts as removed, so the call can be repeated.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return {};
    return systemError(path);
}

} // namespace ownerOnly
