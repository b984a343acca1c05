#pragma once

#include <QtGlobal>

// Told when a bind gives a device a new rendezvous secret, so that whoever keeps secrets in
// memory forgets the device's old one (or its absence) at once.
class DeviceSecretListener
{
public:
    virtual ~DeviceSecretListener() = default;
    virtual void secretReplaced(qint64 deviceId) = 0;
};
