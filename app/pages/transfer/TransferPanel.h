#pragma once

#include "FileTransfer.h"

#include <QHash>
#include <QWidget>

class TransferBoard;
class QVBoxLayout;

// The transfers of one screen's session, both ways, as a card of rows: for each file its
// direction, name, a progress bar, what moved of how much with the speed and the time left,
// and a button that cancels it. A row stays a few seconds after its transfer ended, saying how;
// the card hides while it has no row.
class TransferPanel : public QWidget
{
    Q_OBJECT

public:
    // How long an ended transfer's row stays.
    static constexpr int kEndedRowMs = 6000;
    // The card sits this far inside the panel's edges, clear of whatever it is placed over.
    static constexpr int kInset = 16;

    explicit TransferPanel(TransferBoard *board, QWidget *parent = nullptr);

    // The line under a transfer's name: progress, speed and time left while it runs, else its state.
    static QString statusText(const FileTransfer::Transfer &transfer);
    // A byte count as people read it ("12.3 MB").
    static QString sizeText(qint64 bytes);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Row;

    void onTransferChanged(FileTransfer *files, const FileTransfer::Transfer &transfer);
    void removeRow(Row *row);

    TransferBoard *m_board;
    QVBoxLayout *m_rows;
    QHash<QString, Row *> m_byKey;
};
