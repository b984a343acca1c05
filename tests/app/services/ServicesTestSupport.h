#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <QCoroTask>

#include <exception>
#include <optional>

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

// QCoro 0.8's waitFor never returns when the task throws, so the error is caught inside a
// task of our own: the error's text, or nothing when the task completed normally.
template<typename T>
QCoro::Task<std::optional<QString>> errorOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}
