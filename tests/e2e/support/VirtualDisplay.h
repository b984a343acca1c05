#pragma once

#include "XConnection.h"

#include <QProcess>
#include <QSize>
#include <QString>

#include <memory>

// A private Xvfb display of the given size, on a number claimed through Xvfb's lock file in
// /tmp. That file is shared by every network namespace, unlike the abstract socket -displayfd
// picks by: two servers with one number would share /tmp/.X11-unix/XN, and a program started in
// another namespace (the network lab's) would reach the wrong one.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(QSize size);
    ~VirtualDisplay();

    bool start();
    QString name() const { return m_name; } // ":N"
    XConnection &x() { return *m_connection; }

private:
    bool startAs(int number);
    void stop();

    QSize m_size;
    QProcess m_process;
    QString m_name;
    std::unique_ptr<XConnection> m_connection;
};
