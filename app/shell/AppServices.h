#pragma once

class ServiceScope;

// Registers the application's services in their order; none is built until first used.
void registerAppServices(ServiceScope &scope);
