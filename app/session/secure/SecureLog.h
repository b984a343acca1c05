#pragma once

#include <QLoggingCategory>

// Diagnostics of the peer link's secure parts: host identity, passwords.
Q_DECLARE_LOGGING_CATEGORY(lcSecure)
