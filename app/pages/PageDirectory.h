#pragma once

#include "RemoteTarget.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QWidget;

// How one screen builds the next without knowing its class: the application fills this in once
// with the real pages, and a test can fill it with pages of its own to see what was opened.
// Every entry builds a fresh page; the caller places it on the navigator.
struct PageDirectory
{
    std::function<QWidget *()> login;
    std::function<QWidget *()> roleSelect;
    std::function<QWidget *()> settings;
    std::function<QWidget *(const QString &deviceId)> home;
    // `knownFingerprint`: of the device picked in the account's list; empty for any host.
    std::function<QWidget *(const QString &deviceId, const QByteArray &knownFingerprint)> connect;
    // `port` is the port the host listens on; a non-empty `password` is accepted for this run.
    std::function<QWidget *(const QString &deviceId, int port, const QString &password)> host;
    std::function<QWidget *(const RemoteTarget &target)> remoteDesktop;

    // The application's directory; its entries are empty until the application fills them.
    static PageDirectory &instance();
};
