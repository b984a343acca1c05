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

// Runs one operation by name; the result in one comparable line. Sign-in and binding give "1"
// or "0" and the message (binding then "id=" and the device id, "-" for none); the device list
// "1" and the list, or "0" and the message; the others "true"/"false", or the session id.
inline QString runOperation(AuthService &auth, const QString &op)
{
    auto signedIn = [](const ServiceResult<> &r) { return QString("%1 %2").arg(r.ok()).arg(r.message()); };
    auto done = [](const auto &r) { return r.ok() ? QStringLiteral("true") : QStringLiteral("false"); };
    if (op == "login")
        return signedIn(QCoro::waitFor(auth.login(QStringLiteral("李雷"), QStringLiteral("p\"w é"))));
    if (op == "register")
        return signedIn(QCoro::waitFor(auth.registerUser(QStringLiteral("李雷"), QString(), QStringLiteral("pw"))));
    if (op == "devices") {
        const ServiceResult<QList<QJsonObject>> devices = QCoro::waitFor(auth.listDevices());
        if (!devices)
            return QStringLiteral("0 ") + devices.message();
        QJsonArray list;
        for (const QJsonObject &device : devices.value())
            list.append(device);
        return QStringLiteral("1 ") + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    }
    if (op.startsWith("bind-")) {
        const ServiceResult<std::optional<QString>> r = QCoro::waitFor(auth.bindDevice(op.mid(5)));
        return QString("%1 %2 id=%3").arg(r.ok()).arg(r.message(), r.valueOr(std::nullopt).value_or("-"));
    }
    if (op == "heartbeat")
        return done(QCoro::waitFor(auth.sendHeartbeat("d1")));
    if (op == "heartbeat-empty")
        return done(QCoro::waitFor(auth.sendHeartbeat("")));
    if (op == "upload")
        return done(QCoro::waitFor(auth.uploadFrame("d1", testJpeg)));
    if (op == "upload-empty")
        return done(QCoro::waitFor(auth.uploadFrame("d1", QByteArray())));
    if (op == "upload-no-device")
        return done(QCoro::waitFor(auth.uploadFrame("", testJpeg)));
    if (op == "start") {
        const ServiceResult<qint64> id = QCoro::waitFor(auth.startSession("c1"));
        return id ? QString::number(id.value()) : QStringLiteral("-");
    }
    if (op == "end")
        return done(QCoro::waitFor(auth.endSession(42, AuthService::SessionOutcome::Failed)));
    qFatal("unknown operation %s", qPrintable(op));
}

// "text*" matches any result that starts with "text"; anything else must match exactly.
inline bool resultMatches(const QString &actual, const QString &expected)
{
    if (expected.endsWith('*'))
        return actual.startsWith(expected.chopped(1));
    return actual == expected;
}
