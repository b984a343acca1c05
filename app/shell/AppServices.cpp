#include "AppServices.h"

#include "AuthService.h"
#include "ServiceScope.h"

void registerAppServices(ServiceScope &scope)
{
    // The rendezvous service is registered here, ahead of the account service, once it exists.
    scope.add<AuthService>([] {
        auto *auth = new AuthService;
        auth->setServerUrl(AuthService::defaultServerUrl());
        return auth;
    });
}
