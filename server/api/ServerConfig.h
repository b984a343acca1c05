#pragma once

#include <QtGlobal>

// The account rules the server applies; main() fills them from the command line.
struct ServerConfig
{
    int deviceQuota = 5;             // devices per new account; 0 means no limit
    int tokenLifetimeDays = 30;
    int minPasswordLength = 8;
    int onlineWindowSeconds = 90;    // a heartbeat this recent means "online"
    qint64 maxImageBytes = 2 * 1024 * 1024; // decoded preview JPEG
    int accountFailureLimit = 5;     // wrong passwords for one account before it is locked
    int addressFailureLimit = 20;    // wrong passwords from one client address
    int failureWindowMinutes = 15;   // failures older than this are forgotten
    int lockoutMinutes = 5;
};
