#pragma once

#include <QLoggingCategory>

// One logging category per part of the server; --verbose turns their debug lines on.
Q_DECLARE_LOGGING_CATEGORY(lcServer)     // start-up and shutdown
Q_DECLARE_LOGGING_CATEGORY(lcHttp)       // connections and requests
Q_DECLARE_LOGGING_CATEGORY(lcApi)        // request handling
Q_DECLARE_LOGGING_CATEGORY(lcAccount)    // registration and sign-in
Q_DECLARE_LOGGING_CATEGORY(lcDevice)     // devices
Q_DECLARE_LOGGING_CATEGORY(lcStore)      // the database
Q_DECLARE_LOGGING_CATEGORY(lcRendezvous) // the UDP rendezvous service
Q_DECLARE_LOGGING_CATEGORY(lcRelay)      // the TCP relay

// Client-supplied text made safe for a log line: anything not printable (line breaks, terminal
// escapes, lone surrogates) is written as \uXXXX, and a backslash as \\.
QString printable(const QString &text);
