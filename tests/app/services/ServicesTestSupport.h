#pragma once

#include "ServiceResult.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <QCoroTask>

// Points the data directory at a fresh temporary folder and keeps the process off any
// desktop session unless a test asks for one.
class ScratchHome
{
public:
    ScratchHome()
    {
        qputenv("APPDATA", m_dir.path().toUtf8());
        qunsetenv("USERPROFILE");
    }

    QString dataDir() const { return m_dir.path() + QStringLiteral("/tarvo"); }
    QString file(const QString &name) const { return dataDir() + QLatin1Char('/') + name; }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(dataDir());
        QFile out(file(name));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    QByteArray read(const QString &name) const
    {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

// No Secret Service reachable: the token key must go to the owner-only key file.
inline void leaveDesktopSession()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
}

// The value of a result the test needs to be a success; a failure fails the test with the
// result's message and gives a default value.
template<typename T>
T valueOrFail(const ServiceResult<T> &result)
{
    if (!result)
        QTest::qFail(qPrintable(QStringLiteral("service failed: ") + result.message()), __FILE__, __LINE__);
    return result.valueOr(T());
}
