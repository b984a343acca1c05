/*
 * Hands the scope one factory per service; the account service receives its server address inside
 * its factory, before any caller sees it.
 */
#include "AppServices.h"

#include "AuthService.h"
#include "RelayService.h"
#include "ServiceScope.h"

void registerAppServices(ServiceScope &scope)
{
    scope.add<RelayService>([] { return new RelayService; });
    scope.add<AuthService>([] {
        auto *auth = new AuthService;
        auth->setServerUrl(AuthService::defaultServerUrl());
        return auth;
    });
}
