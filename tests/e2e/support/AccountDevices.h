#pragma once

#include <QJsonObject>
#include <QString>

// The account's sharing host as the backend's device list gives it (hosts are named for their
// role, "被控端-…"), once it is online with its identity (the heartbeat that puts it online also
// gives its LAN addresses, if it has any); empty when it is not so within `timeoutMs`.
QJsonObject waitForOnlineHost(const QString &baseUrl, const QString &token, int timeoutMs);
