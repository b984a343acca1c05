#pragma once

#include <QByteArray>
#include <QString>

// Files that only their owner may read or write: the host's private key and certificate, the
// permanent password's verifier. One implementation per platform, chosen by the build.
namespace ownerOnly {

enum class Status {
    Ok,
    Missing,    // no such file
    Unreadable, // there, but it cannot be opened or read, or is too large
    Unsafe,     // not a regular file of ours, or open to group or others: someone may have read it
};

struct Read
{
    Status status = Status::Missing;
    QByteArray bytes;
    QString detail; // the reason, for the diagnostic line, when status is not Ok
};

// Reads a whole file of at most maxSize bytes. Never follows a symbolic link.
Read read(const QString &path, qsizetype maxSize);

// Replaces the file's content in one step: a temporary file beside it, created for the owner
// alone, is written, flushed and renamed over it, so a crash leaves the old content or the new
// one, never a part. Creates the directory (owner only) when missing. An empty string on
// success, else the reason.
QString write(const QString &path, const QByteArray &bytes);

// Removes the file; a missing file is no error. An empty string on success, else the reason.
QString remove(const QString &path);

} // namespace ownerOnly
