#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

// One file going out to the other side of a link, read a chunk at a time as the link drains,
// so that a file of any size costs one chunk of memory. The hash is taken over the bytes as
// they are read: what the receiver checks is exactly what was sent.
class OutgoingFile
{
public:
    explicit OutgoingFile(const QString &path);

    // False when the file cannot be read or is larger than FileMessage::kMaxFileBytes.
    bool open();
    QString name() const { return m_name; }
    qint64 size() const { return m_size; }
    qint64 sent() const { return m_sent; }
    bool atEnd() const { return m_sent >= m_size; }
    // The next chunk of at most FileMessage::kChunkBytes; empty when the file ended early or
    // cannot be read any more.
    QByteArray nextChunk();
    QByteArray sha256() const { return m_hash.result(); }

private:
    QFile m_file;
    QString m_name;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};
