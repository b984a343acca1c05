/*
 * Shows file transfers as rows on a floating card that appears with the first row and hides after
 * the last. Changes reported by TransferBoard arrive in onTransferChanged, which finds or creates
 * the row for that transfer and refreshes it from the reported state. An ended row stays for
 * kEndedRowMs before a timer removes it. m_byKey holds the rows on display, and its being empty is
 * what hides the panel, so a key must be removed before its row.
 */
#include "TransferPanel.h"

#include "Card.h"
#include "Fonts.h"
#include "Icon.h"
#include "IconButton.h"
#include "TransferBoard.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

using State = FileTransfer::State;
using Direction = FileTransfer::Direction;

namespace {

// Failed shares the general text after the switch. Having no default case lets a compiler warn
// when a new reason is left out.
QString refusalText(FileMessage::Refusal reason)
{
    switch (reason) {
    case FileMessage::Refusal::Off:
        return QStringLiteral("对方未开启文件传输");
    case FileMessage::Refusal::Name:
        return QStringLiteral("对方拒绝了此文件名");
    case FileMessage::Refusal::Size:
        return QStringLiteral("文件过大");
    case FileMessage::Refusal::Space:
        return QStringLiteral("对方磁盘空间不足");
    case FileMessage::Refusal::Busy:
        return QStringLiteral("对方正在接收其他文件");
    case FileMessage::Refusal::Failed:
        break;
    }
    return QStringLiteral("对方无法接收");
}

// Shows at most two units: 125 seconds give 2 minutes 5 seconds, and 3725 give 1 hour 2 minutes
// with the last 5 seconds dropped.
QString remainingText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("剩余 %1 秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("剩余 %1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("剩余 %1 小时 %2 分").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// The id alone does not identify a row; adding the link object and the direction keeps equal ids
// from different links or directions apart.
QString key(FileTransfer *files, const FileTransfer::Transfer &transfer)
{
    return QStringLiteral("%1/%2/%3")
        .arg(quintptr(files))
        .arg(int(transfer.direction))
        .arg(transfer.id);
}

} // namespace

// One transfer's row: icon, name, bar, status line and cancel button.
class TransferPanel::Row : public QWidget
{
public:
    Row(const FileTransfer::Transfer &transfer, QWidget *parent)
        : QWidget(parent)
        , m_icon(new Icon(transfer.direction == Direction::Outgoing ? QStringLiteral("upload")
                                                                    : QStringLiteral("download"),
                          24, this))
        , m_name(new QLabel(transfer.name, this))
        , m_bar(new QProgressBar(this))
        , m_status(new QLabel(this))
        , m_cancel(new IconButton(QStringLiteral("close"), this))
    {
        setObjectName(QStringLiteral("transferRow"));
        m_name->setFont(Fonts::textFont(14));
        // Keeps a file name that contains markup from being rendered as rich text.
        m_name->setTextFormat(Qt::PlainText);
        // An explicit minimum replaces the label's own, which would be the full text width, so a
        // long name cannot widen the row.
        m_name->setMinimumWidth(200);
        m_status->setFont(Fonts::textFont(12));
        m_status->setForegroundRole(QPalette::PlaceholderText);
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(4);
        m_cancel->setAccessibleName(QStringLiteral("取消传输"));
        m_cancel->setToolTip(QStringLiteral("取消传输"));
        // A click on the button leaves the keyboard focus where it was.
        m_cancel->setFocusPolicy(Qt::NoFocus);
        auto *text = new QVBoxLayout;
        text->setSpacing(4);
        text->addWidget(m_name);
        text->addWidget(m_bar);
        text->addWidget(m_status);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(12);
        line->addWidget(m_icon, 0, Qt::AlignVCenter);
        line->addLayout(text, 1);
        line->addWidget(m_cancel, 0, Qt::AlignVCenter);
    }

    IconButton *cancelButton() const { return m_cancel; }

    // Refreshes the content and hides QWidget::show within this class; it does not make the row
    // itself visible.
    void show(const FileTransfer::Transfer &transfer)
    {
        m_name->setText(transfer.name);
        // In thousandths, multiplied before dividing so the fraction survives: 1500 of 4000 bytes
        // gives 375. An empty file has no fraction, so its bar jumps from 0 to full when the
        // transfer ends.
        m_bar->setValue(transfer.size > 0 ? int(transfer.done * 1000 / transfer.size) : (transfer.isOver() ? 1000 : 0));
        m_status->setText(TransferPanel::statusText(transfer));
        m_cancel->setVisible(!transfer.isOver());
    }

private:
    Icon *m_icon;
    QLabel *m_name;
    QProgressBar *m_bar;
    QLabel *m_status;
    IconButton *m_cancel;
};

TransferPanel::TransferPanel(TransferBoard *board, QWidget *parent)
    : QWidget(parent)
    , m_board(board)
    , m_rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("transferPanel"));
    setAccessibleName(QStringLiteral("文件传输"));
    // kInset is the strip outside the card drawn in paintEvent; the added 16 and 8 are the padding
    // inside it.
    m_rows->setContentsMargins(kInset + 16, kInset + 8, kInset + 8, kInset + 8);
    m_rows->setSpacing(0);
    setMinimumWidth(360 + 2 * kInset);
    setMaximumWidth(440 + 2 * kInset);
    hide();
    connect(board, &TransferBoard::transferChanged, this, &TransferPanel::onTransferChanged);
}

// Units step by 1024: 1023 stays "1023 B", 1536 becomes "1.5 KB".
QString TransferPanel::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1);
    if (bytes < qint64(1024) * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

// States other than Running return a fixed or looked-up text; Running leaves the switch and gets
// the progress line below.
QString TransferPanel::statusText(const FileTransfer::Transfer &transfer)
{
    const bool outgoing = transfer.direction == Direction::Outgoing;
    switch (transfer.state) {
    case State::Waiting:
        return QStringLiteral("排队中");
    case State::Offered:
        return QStringLiteral("等待对方接收");
    case State::Running:
        break;
    case State::Saved:
        // The name it got: another when the sent one was taken.
        return outgoing ? QStringLiteral("已发送") : QStringLiteral("已保存为 %1").arg(QFileInfo(transfer.savedPath).fileName());
    case State::Cancelled:
        return QStringLiteral("已取消");
    case State::Refused:
        return refusalText(transfer.refusal);
    case State::Failed:
        return QStringLiteral("传输失败");
    }
    QString text = QStringLiteral("%1 / %2").arg(sizeText(transfer.done), sizeText(transfer.size));
    // Speed and time left once there is something to go by.
    if (transfer.elapsedMs >= 500 && transfer.done > 0) {
        // The average since the start, not the current speed. With 2 of 10 MB done in 4000 ms it
        // is 512 KB/s, and the remaining 8 MB take 16 seconds. The test on done above keeps the
        // next division from being by zero.
        const double perSecond = double(transfer.done) * 1000.0 / double(transfer.elapsedMs);
        // Adding 0.999 before truncating rounds up, so 16.2 seconds show as 17.
        const qint64 left = qint64(double(transfer.size - transfer.done) / perSecond + 0.999);
        text += QStringLiteral(" · %1/s · %2").arg(sizeText(qint64(perSecond)), remainingText(left));
    }
    return text;
}

void TransferPanel::onTransferChanged(FileTransfer *files, const FileTransfer::Transfer &transfer)
{
    const QString rowKey = key(files, transfer);
    Row *row = m_byKey.value(rowKey);
    if (!row) {
        // A refusal or failure still gets a row even if it is the first report, so the user learns
        // of it.
        if (transfer.isOver() && transfer.state != State::Refused && transfer.state != State::Failed)
            return; // never shown: nothing to say
        row = new Row(transfer, this);
        m_byKey.insert(rowKey, row);
        m_rows->addWidget(row);
        // The row can outlast the link object, so the click handler holds a guarded pointer and
        // does nothing once the object is gone.
        const QPointer<FileTransfer> link(files);
        const FileTransfer::Direction direction = transfer.direction;
        const qint64 id = transfer.id;
        connect(row->cancelButton(), &IconButton::clicked, this, [this, link, direction, id] {
            if (link)
                m_board->cancel(link, direction, id);
        });
        show();
    }
    row->show(transfer);
    if (transfer.isOver()) {
        // The row is the timer's context, so if it is destroyed first the callback never runs.
        QTimer::singleShot(kEndedRowMs, row, [this, row, rowKey] {
            m_byKey.remove(rowKey);
            removeRow(row);
        });
    }
}

// The caller must already have taken the row's key out of m_byKey, or the panel would stay visible
// after its last row.
void TransferPanel::removeRow(Row *row)
{
    m_rows->removeWidget(row);
    row->deleteLater();
    if (m_byKey.isEmpty())
        hide();
}

void TransferPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(kInset, kInset, -kInset, -kInset)), Card::kRadius, Card::kRadius);
    painter.fillPath(path, palette().color(QPalette::Base));
}
