#pragma once

#include <QLoggingCategory>

// Diagnostics of the sharing host: listener, viewers, capture and presence.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
