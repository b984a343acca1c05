#pragma once

#include "InputEvent.h"

#include <QList>
#include <QMutex>

// The input events one viewer sent that the capture thread has not applied yet. The link
// pushes them on the connection's thread and the capture thread takes them in batches, so a
// flood costs one wake-up per batch instead of one queued call per event. Consecutive pointer
// moves are merged into the last (only where the pointer ends up matters), and past the bound
// the viewer is refused: no viewer can grow the host's memory or keep its pointer moving long
// after it is gone.
class ViewerInput
{
public:
    static constexpr int kBound = 256;

    enum class Push {
        Queued,      // a wake-up for the capture thread is already on its way
        WakeWorker,  // the first event since the last batch: wake the capture thread
        Overflow,    // the bound is reached: the event is dropped and the viewer is to go
        Closed,      // the viewer has left
    };

    Push push(InputEvent event);
    // Everything pending, oldest first.
    QList<InputEvent> takeAll();
    // Drops what is pending and refuses what comes; the viewer has left.
    void close();
    bool isClosed() const;

private:
    mutable QMutex m_lock;
    QList<InputEvent> m_pending;
    bool m_wakePending = false;
    bool m_closed = false;
};
