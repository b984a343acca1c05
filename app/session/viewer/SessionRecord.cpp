/*
 * Opens and ends a backend record through asynchronous calls whose replies may outlive this
 * object. open() puts the id in m_id, end() takes it out again, and m_ended tells a late reply
 * that nobody wants the record.
 */
#include "SessionRecord.h"

#include <QCoroTask>

namespace {

void endRecord(AuthService *service, qint64 id, AuthService::SessionOutcome outcome)
{
    // Bound to the service, not the record, so the destructor can use it too.
    QCoro::connect(service->endSession(id, outcome), service, [](const ServiceResult<> &) {});
}

} // namespace

SessionRecord::SessionRecord(const QString &deviceId, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_auth(auth)
{
}

SessionRecord::~SessionRecord()
{
    end(AuthService::SessionOutcome::Ended);
}

void SessionRecord::open(std::function<void()> answered)
{
    AuthService *service = m_deviceId.isEmpty() ? nullptr : m_auth.data();
    if (!service) {
        answered();
        return;
    }
    QPointer<SessionRecord> self(this);
    QCoro::connect(service->startSession(m_deviceId), service,
                   [self, service, answered = std::move(answered)](const ServiceResult<qint64> &id) {
                       // If end() ran while m_id was still empty, a reply with id 7 has 7 ended
                       // here.
                       if (!self || self->m_ended) {
                           if (id)
                               endRecord(service, id.value(), AuthService::SessionOutcome::Ended);
                           return;
                       }
                       // A failed start leaves m_id empty, so end() sends nothing.
                       self->m_id = id ? std::make_optional(id.value()) : std::nullopt;
                       answered();
                   });
}

void SessionRecord::end(AuthService::SessionOutcome outcome)
{
    m_ended = true;
    if (!m_id)
        return;
    const qint64 id = *m_id;
    m_id.reset(); // first, so that whichever caller comes first ends it, once
    if (m_auth)
        endRecord(m_auth, id, outcome);
}
