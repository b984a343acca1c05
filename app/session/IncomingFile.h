#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <functional>

// One file coming in from the other side of a link. Its bytes go to a hidden temporary file in
// the target folder, created exclusively; only a file that is complete and whose SHA-256 is the
// one the sender names is renamed to its own name (or "name (n).ext" when that is taken: an
// existing file is never replaced). Anything else (an early end, a mismatch, a failed write,
// discard(), destruction) removes the temporary file, so no partial file is ever left.
class IncomingFile
{
public:
    enum class Opened {
        Ready,
        NoSpace, // the folder's free space is less than the file's size
        Failed,  // the folder or the temporary file could not be made
    };
    enum class Finished {
        Saved,
        Short,    // fewer bytes came than were offered
        Mismatch, // the bytes are not the ones the sender hashed
        Failed,   // no free name, or the rename failed
    };

    // How many numbered names are tried before giving up.
    static constexpr int kMaxNumber = 9999;

    IncomingFile(const QString &folder, const QString &name, qint64 size);
    ~IncomingFile();
    IncomingFile(const IncomingFile &) = delete;
    IncomingFile &operator=(const IncomingFile &) = delete;

    // Where the target folder's free space comes from: the file system's figure, or a test's.
    using FreeSpace = std::function<qint64(const QString &folder)>;

    // Makes the folder when needed and asks for its free space once, before the first byte.
    Opened open(const FreeSpace &freeSpace);
    // False, and nothing written, for a chunk that does not start where the last one ended or
    // goes past the offered size; false too when the write failed (a full disk).
    bool write(qint64 offset, const QByteArray &chunk);
    Finished finish(const QByteArray &sha256);
    // Removes the temporary file; nothing more is written.
    void discard();

    qint64 size() const { return m_size; }
    qint64 received() const { return m_received; }
    // The file's final path once saved.
    QString savedPath() const { return m_savedPath; }

private:
    bool renameToFreeName();

    QString m_folder;
    QString m_name;
    qint64 m_size;
    qint64 m_received = 0;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QString m_savedPath;
};
