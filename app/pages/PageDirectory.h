#pragma once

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
    std::function<QWidget *(const QString &deviceId)> connect;
    // `port` is the port the host listens on; a non-empty `password` is accepted for this run.
    std::function<QWidget *(const QString &deviceId, int port, const QString &password)> host;
    // `password`, when not empty, is tried first.
    std::function<QWidget *(const QString &host, int port, const QString &deviceId, const QString &password)>
        remoteDesktop;

    // The application's directory; its entries are empty until the application fills them.
    static PageDirectory &instance();
};
