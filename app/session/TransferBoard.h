#pragma once

#include "FileTransfer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

// This program's file transfers over all its links, for a screen to show and drive: files sent
// from here go to every link attached (a host's viewers, a viewer's host), each link follows the
// "文件传输" switch as the user last saved it, and every change of any transfer is passed on
// with the link it belongs to.
class TransferBoard : public QObject
{
    Q_OBJECT

public:
    explicit TransferBoard(QObject *parent = nullptr);

    // Takes part for as long as `files` exists.
    void attach(FileTransfer *files);
    // Puts each file in line on every link; how many transfers that began (0: switch off, no
    // link, or nothing readable).
    int send(const QStringList &paths);
    void cancel(FileTransfer *files, FileTransfer::Direction direction, qint64 id);
    bool hasLinks() const;
    static bool isOn();

signals:
    void transferChanged(FileTransfer *files, const FileTransfer::Transfer &transfer);

private:
    QList<QPointer<FileTransfer>> m_links;
};
