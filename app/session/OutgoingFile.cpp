/*
 * Reads one file chunk by chunk while hashing it; open() comes first, as it sets the size that
 * bounds reading.
 */
#include "OutgoingFile.h"

#include "FileMessage.h"

#include <QFileInfo>

OutgoingFile::OutgoingFile(const QString &path)
    : m_file(path)
    , m_name(QFileInfo(path).fileName())
{
}

bool OutgoingFile::open()
{
    if (!QFileInfo(m_file.fileName()).isFile() || !m_file.open(QIODevice::ReadOnly))
        return false;
    m_size = m_file.size();
    return m_size <= FileMessage::kMaxFileBytes;
}

QByteArray OutgoingFile::nextChunk()
{
    // Bytes appended after open() are left out.
    const QByteArray chunk = m_file.read(qMin<qint64>(FileMessage::kChunkBytes, m_size - m_sent));
    m_hash.addData(chunk);
    m_sent += chunk.size();
    return chunk;
}
