/*
 * Polls the account's device list through ApiClient and picks out the sharing host, so that a test
 * can go on once the backend knows it.
 */
#include "AccountDevices.h"

#include "ApiClient.h"

#include <QJsonArray>
#include <QTest>

QJsonObject waitForOnlineHost(const QString &baseUrl, const QString &token, int timeoutMs)
{
    ApiClient api(baseUrl);
    QJsonObject found;
    const bool online = QTest::qWaitFor(
        [&] {
            const ApiReply reply = api.get(QStringLiteral("/api/v1/devices"), token);
            // A reply without a device list gives an empty array, so the next poll tries again.
            for (const QJsonValue &device : reply.data().value(QStringLiteral("devices")).toArray()) {
                const QJsonObject record = device.toObject();
                // If several records match, the last is kept.
                if (record.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("被控端"))
                    && record.value(QStringLiteral("status")).toInt() == 1
                    && record.value(QStringLiteral("fingerprint")).isString())
                    found = record;
            }
            return !found.isEmpty();
        },
        timeoutMs);
    return online ? found : QJsonObject();
}
