#include "IncomingFile.h"

#include "FileName.h"
#include "SessionLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

IncomingFile::IncomingFile(const QString &folder, const QString &name, qint64 size)
    : m_folder(folder)
    , m_name(name)
    , m_size(size)
{
}

IncomingFile::~IncomingFile()
{
    discard();
}

IncomingFile::Opened IncomingFile::open(const FreeSpace &freeSpace)
{
    if (!QDir().mkpath(m_folder))
        return Opened::Failed;
    if (freeSpace(m_folder) < m_size)
        return Opened::NoSpace;
    // A name of our own, never the sender's, so a half-written file is not taken for the real one.
    const QString temporary = QStringLiteral("%1/.tarvo-%2.part")
                                  .arg(m_folder, QString::number(QRandomGenerator::global()->generate64(), 16));
    m_file.setFileName(temporary);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcSession, "cannot create %s: %s", qPrintable(temporary), qPrintable(m_file.errorString()));
        return Opened::Failed;
    }
    return Opened::Ready;
}

bool IncomingFile::write(qint64 offset, const QByteArray &chunk)
{
    if (!m_file.isOpen() || offset != m_received || chunk.size() > m_size - m_received)
        return false;
    if (m_file.write(chunk) != chunk.size()) {
        qCWarning(lcSession, "writing %s failed: %s", qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
        return false;
    }
    m_hash.addData(chunk);
    m_received += chunk.size();
    return true;
}

IncomingFile::Finished IncomingFile::finish(const QByteArray &sha256)
{
    if (!m_file.isOpen() || m_received != m_size) {
        discard();
        return Finished::Short;
    }
    // A write the system buffered may still fail on a full disk: only what was flushed counts.
    if (!m_file.flush()) {
        discard();
        return Finished::Failed;
    }
    m_file.close();
    if (m_hash.result() != sha256) {
        discard();
        return Finished::Mismatch;
    }
    if (!renameToFreeName()) {
        discard();
        return Finished::Failed;
    }
    return Finished::Saved;
}

// QFile::rename never replaces an existing file, so a name taken between the check and the
// rename is simply skipped.
bool IncomingFile::renameToFreeName()
{
    for (int n = 0; n <= kMaxNumber; ++n) {
        const QString target = QDir(m_folder).filePath(n == 0 ? m_name : FileName::numbered(m_name, n));
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        if (m_file.rename(target)) {
            m_savedPath = target;
            return true;
        }
        if (!QFileInfo::exists(target))
            return false;
    }
    return false;
}

void IncomingFile::discard()
{
    if (!m_savedPath.isEmpty() || m_file.fileName().isEmpty())
        return;
    m_file.close();
    m_file.remove();
    m_file.setFileName({});
}
