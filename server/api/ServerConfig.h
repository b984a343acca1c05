#pragma once

#include <QHostAddress>
#include <QList>
#include <QtGlobal>

// The account rules the server applies; main() fills them from the command line.
struct ServerConfig
{
    int deviceQuota = 5; // devices per new account; 0 means no limit
    int tokenLifetimeDays = 30;
    int minPasswordLength = 8;
    int onlineWindowSeconds = 90;           // a heartbeat this recent means "online"
    qint64 maxImageBytes = 2 * 1024 * 1024; // decoded preview JPEG
    int watchSeconds = 15;                  // how long one "watching" signal holds
    int accountFailureLimit = 5;            // wrong passwords for one account from one address
    int addressFailureLimit = 20;           // wrong passwords from one client address
    int failureWindowMinutes = 15;          // failures older than this are forgotten
    int lockoutMinutes = 5;                 // the first wait; each one after it doubles
    int registrationsPerHour = 10;          // new accounts per client address
    int connectionsPerAddress = 64;         // open connections per client address
    QList<QHostAddress> trustedProxies;     // their X-Forwarded-For names the client
};
