#pragma once

#include <QLoggingCategory>

// Diagnostics of the peer link and of the sessions on both sides.
Q_DECLARE_LOGGING_CATEGORY(lcSession)
