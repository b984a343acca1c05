#pragma once

#include "XConnection.h"

#include <QProcess>
#include <QSize>
#include <QString>

#include <memory>

// A private Xvfb display of the given size. Xvfb picks a free display number itself and
// reports it, so tests run in parallel with each other and with anything else on the machine.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(QSize size);
    ~VirtualDisplay();

    bool start();
    QString name() const { return m_name; } // ":N"
    XConnection &x() { return *m_connection; }

private:
    QSize m_size;
    QProcess m_process;
    QString m_name;
    std::unique_ptr<XConnection> m_connection;
};
