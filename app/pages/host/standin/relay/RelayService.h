#pragma once

#include <QObject>
#include <QString>

// Stand-in with the rendezvous service's interface, used only while the real service is not
// part of the tree. It never registers.
class RelayService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId) { m_deviceId = deviceId; }
    bool isRegistered() const { return false; }
    bool isConnecting() const { return false; }
    void connectToServer() {}

signals:
    void changed();

private:
    QString m_deviceId;
};
