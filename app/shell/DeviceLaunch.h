#pragma once

#include "RemoteTarget.h"
#include "ServiceResult.h"

#include <QCoroTask>
#include <QString>

class AuthService;

// What `--connect-device ID` needs before the remote desktop opens: the saved sign-in, the
// device in that account's list (online, its identity known) and this machine bound as a viewer,
// under whose id the session is recorded. A failure's message is the Chinese text to show.
namespace deviceLaunch {

QCoro::Task<ServiceResult<RemoteTarget>> resolve(AuthService *auth, QString hostDeviceId, bool tryDirect);

} // namespace deviceLaunch
