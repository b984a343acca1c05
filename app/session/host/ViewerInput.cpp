/*
 * Queues a viewer's input behind one mutex, with a flag that lets only the first push after each
 * batch ask for a wake-up.
 */
#include "ViewerInput.h"

#include <QMutexLocker>

ViewerInput::Push ViewerInput::push(InputEvent event)
{
    QMutexLocker lock(&m_lock);
    if (m_closed)
        return Push::Closed;
    // Tested before the bound, so a full queue ending in a move still takes another. Move, move,
    // key, move leaves three entries.
    if (event.kind == InputEvent::Kind::Move && !m_pending.isEmpty()
        && m_pending.constLast().kind == InputEvent::Kind::Move) {
        m_pending.last() = std::move(event);
    } else if (m_pending.size() >= kBound) {
        return Push::Overflow;
    } else {
        m_pending.append(std::move(event));
    }
    if (m_wakePending)
        return Push::Queued;
    m_wakePending = true;
    return Push::WakeWorker;
}

QList<InputEvent> ViewerInput::takeAll()
{
    QMutexLocker lock(&m_lock);
    // Cleared under the same lock that empties the queue, so a later push asks for a new wake-up.
    m_wakePending = false;
    return std::exchange(m_pending, {});
}

void ViewerInput::close()
{
    QMutexLocker lock(&m_lock);
    m_closed = true;
    m_pending.clear();
}

bool ViewerInput::isClosed() const
{
    QMutexLocker lock(&m_lock);
    return m_closed;
}
