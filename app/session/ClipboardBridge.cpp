/*
 * Connects the system clipboard to a list of links. A local change is offered to every live link,
 * and a text received by a link is written to the clipboard, whose change signal then carries it
 * to the others. The link it came from already counts that text as shared, so it does not echo it.
 */
#include "ClipboardBridge.h"

#include "AppSettings.h"
#include "ClipboardSync.h"
#include "SessionLog.h"

#include <QClipboard>
#include <QGuiApplication>

ClipboardBridge::ClipboardBridge(QObject *parent)
    : QObject(parent)
{
    // m_clipboard then stays null and attach() takes no link, so onTextReceived() is never
    // connected.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    m_clipboard = QGuiApplication::clipboard();
    // Other modes, such as the X11 mouse selection, are not shared.
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            onClipboardChanged();
    });
}

void ClipboardBridge::attach(ClipboardSync *sync)
{
    if (!m_clipboard || !sync)
        return;
    // Settings are read anew at each call, so a saved change needs no notification.
    sync->setSwitch([] { return AppSettings().clipboardSyncEnabled(); });
    m_syncs.append(sync);
    connect(sync, &ClipboardSync::textReceived, this, &ClipboardBridge::onTextReceived);
    // The QPointer is already null when destroyed() is emitted, so removing nulls drops this link.
    connect(sync, &QObject::destroyed, this, [this] { m_syncs.removeAll(nullptr); });
}

void ClipboardBridge::onClipboardChanged()
{
    m_syncs.removeAll(nullptr);
    if (m_syncs.isEmpty())
        return;
    const QString text = m_clipboard->text(QClipboard::Clipboard);
    bool overBound = false;
    // No short-circuit: every link gets the offer, and tooLarge() is emitted at most once per
    // change.
    for (const QPointer<ClipboardSync> &sync : std::as_const(m_syncs))
        overBound |= sync->offer(text) == ClipboardSync::Offer::TooLarge;
    if (overBound) {
        qCDebug(lcSession, "clipboard text of %lld bytes not shared", qint64(text.toUtf8().size()));
        emit tooLarge();
    }
}

void ClipboardBridge::onTextReceived(const QString &text)
{
    m_clipboard->setText(text, QClipboard::Clipboard);
}
