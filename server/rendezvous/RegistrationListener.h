#pragma once

#include <QList>
#include <QtGlobal>

// Told when the rendezvous service takes or loses a device's registration, so that the
// registrations can be shared beyond this process (SharedRegistrations).
class RegistrationListener
{
public:
    virtual ~RegistrationListener() = default;
    // An accepted registration datagram: the device is registered here now, anew or again.
    virtual void registered(qint64 deviceId) = 0;
    // Devices this service forgot because they fell silent.
    virtual void forgotten(const QList<qint64> &deviceIds) = 0;
};
