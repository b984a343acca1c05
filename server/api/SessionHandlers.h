/*
 * Declares the handlers that open and close session records; the DeviceHandlers passed in is kept
 * by reference and must outlive them.
 */
#pragma once

#include "ApiContext.h"
#include "ApiTypes.h"

class DeviceHandlers;
class JsonBody;

// Records of remote-control sessions: start and end.
class SessionHandlers
{
public:
    SessionHandlers(ApiContext context, DeviceHandlers &devices);

    ApiResponse start(qint64 userId, JsonBody &body, qint64 now);
    ApiResponse end(qint64 userId, JsonBody &body, qint64 now);

private:
    ApiContext m_context;
    DeviceHandlers &m_devices;
};
