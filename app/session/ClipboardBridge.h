#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class ClipboardSync;
class QClipboard;

// This program's clipboard and the links that share it: a text copied here is offered to each
// of them, and a text one of them received is put on the clipboard, which offers it to the
// others (a host passes one viewer's copy on to the rest). Each link follows the "剪贴板同步"
// switch as the user last saved it. Without a graphical application there is no clipboard and
// the bridge does nothing.
class ClipboardBridge : public QObject
{
    Q_OBJECT

public:
    explicit ClipboardBridge(QObject *parent = nullptr);

    // Shares the clipboard with `sync` for as long as it exists.
    void attach(ClipboardSync *sync);

signals:
    // A text copied here was larger than may travel: none of it was sent.
    void tooLarge();

private:
    void onClipboardChanged();
    void onTextReceived(const QString &text);

    QClipboard *m_clipboard = nullptr;
    QList<QPointer<ClipboardSync>> m_syncs;
};
