#pragma once

#include <QByteArray>
#include <QDateTime>

// One answer to a request for a device's screen preview.
struct DevicePreview
{
    enum class State {
        Fresh,     // a picture other than the one asked with: jpeg, etag and takenAt are set
        Unchanged, // the picture asked with is still the latest
        None,      // the device has no preview (none uploaded, deleted, or the device is offline)
    };

    State state = State::None;
    QByteArray jpeg;
    QByteArray etag;
    QDateTime takenAt; // in UTC; invalid when the backend did not say
};
