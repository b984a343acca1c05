#pragma once

#include "ServerConfig.h"

class Authenticator;
class LoginThrottle;
class Store;

// What every handler works with; owned by ApiService.
struct ApiContext
{
    Store &store;
    Authenticator &auth;
    LoginThrottle &throttle;
    const ServerConfig &config;
};
