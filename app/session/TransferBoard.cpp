/*
 * Fans sends out to the attached links and relays their changes, holding the links weakly so that
 * a destroyed one is skipped.
 */
#include "TransferBoard.h"

#include "AppSettings.h"

TransferBoard::TransferBoard(QObject *parent)
    : QObject(parent)
{
}

bool TransferBoard::isOn()
{
    return AppSettings().fileTransferEnabled();
}

void TransferBoard::attach(FileTransfer *files)
{
    if (!files)
        return;
    files->setSwitch(&TransferBoard::isOn);
    m_links.append(files);
    connect(files, &FileTransfer::transferChanged, this,
            [this, files](const FileTransfer::Transfer &transfer) { emit transferChanged(files, transfer); });
    // QPointer is cleared before destroyed() is emitted, so the entry to drop is already null.
    connect(files, &QObject::destroyed, this, [this] { m_links.removeAll(nullptr); });
}

int TransferBoard::send(const QStringList &paths)
{
    // Counted per path and link: 2 files over 3 links give at most 6.
    int started = 0;
    for (const QString &path : paths) {
        for (const QPointer<FileTransfer> &files : std::as_const(m_links)) {
            if (files && files->send(path) != 0)
                ++started;
        }
    }
    return started;
}

void TransferBoard::cancel(FileTransfer *files, FileTransfer::Direction direction, qint64 id)
{
    // Looked up before use, as `files` may be gone.
    if (m_links.contains(files))
        files->cancel(direction, id);
}

bool TransferBoard::hasLinks() const
{
    return std::any_of(m_links.cbegin(), m_links.cend(), [](const QPointer<FileTransfer> &f) { return !f.isNull(); });
}
