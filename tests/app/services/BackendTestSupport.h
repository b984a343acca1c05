#pragma once

#include "AuthService.h"
#include "ServicesTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

// Identifier every binding test starts from (written to the identifier file).
inline const QByteArray testMachineId = "ABCDEF12-3456-7890-ABCD-EF1234567890";
// Seven bytes whose Base64 needs "=" fill.
inline const QByteArray testJpeg = QByteArray("\xff\xfe\x00jpeg", 7);

// A session as a previous run left it: `token` in clear text (absent: none held).
inline void restoreSession(AuthService &auth, const ScratchHome &home, const QString &url,
                           const std::optional<QString> &token)
{
    QJsonObject file{{"token", token ? QJsonValue(*token) : QJsonValue()}, {"user", QJsonValue()}, {"server_url", url}};
    home.write("session.json", QJsonDocument(file).toJson(QJsonDocument::Compact));
    QCoro::waitFor(auth.restoreSession());
    QVERIFY(auth.token() == token);
    QCOMPARE(auth.serverUrl(), url);
}

// Runs one operation by name; the result in one comparable line.
inline QString runOperation(AuthService &auth, const QString &op)
{
    auto pair = [](const std::pair<bool, QString> &r) { return QString("%1 %2").arg(r.first).arg(r.second); };
    if (op == "login")
        return pair(QCoro::waitFor(auth.login(QStringLiteral("李雷"), QStringLiteral("p\"w é"))));
    if (op == "register")
        return pair(QCoro::waitFor(auth.registerUser(QStringLiteral("李雷"), QString(), QStringLiteral("pw"))));
    if (op == "devices") {
        auto [ok, devices] = QCoro::waitFor(auth.listDevices());
        QJsonArray list;
        for (const QJsonObject &device : devices)
            list.append(device);
        return QString("%1 %2").arg(ok).arg(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    }
    if (op.startsWith("bind-")) {
        AuthService::BindResult r = QCoro::waitFor(auth.bindDevice(op.mid(5)));
        return QString("%1 %2 id=%3").arg(r.ok).arg(r.message, r.deviceId.value_or("-"));
    }
    if (op == "heartbeat")
        return QCoro::waitFor(auth.sendHeartbeat("d1")) ? "true" : "false";
    if (op == "heartbeat-empty")
        return QCoro::waitFor(auth.sendHeartbeat("")) ? "true" : "false";
    if (op == "upload")
        return QCoro::waitFor(auth.uploadFrame("d1", testJpeg)) ? "true" : "false";
    if (op == "upload-empty")
        return QCoro::waitFor(auth.uploadFrame("d1", QByteArray())) ? "true" : "false";
    if (op == "upload-no-device")
        return QCoro::waitFor(auth.uploadFrame("", testJpeg)) ? "true" : "false";
    if (op == "start") {
        std::optional<qint64> id = QCoro::waitFor(auth.startSession("c1"));
        return id ? QString::number(*id) : QStringLiteral("-");
    }
    if (op == "end")
        return QCoro::waitFor(auth.endSession(42, AuthService::SessionOutcome::Failed)) ? "true" : "false";
    qFatal("unknown operation %s", qPrintable(op));
}

// "text*" matches any result that starts with "text"; anything else must match exactly.
inline bool resultMatches(const QString &actual, const QString &expected)
{
    if (expected.endsWith('*'))
        return actual.startsWith(expected.chopped(1));
    return actual == expected;
}
