/*
 * Holds one named PostgreSQL connection that both listens on this instance's channel and posts to
 * others. open() adds it, hooks the driver's notifications to received() and starts a timer; from
 * then on check() pings the session and calls connectAndListen() again when the ping fails. open()
 * must come before post(), which finds the connection by m_connectionName.
 */
#include "InstanceChannel.h"

#include "ServerLogging.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

constexpr int checkMilliseconds = 5000;

} // namespace

InstanceChannel::InstanceChannel(DatabaseTarget target, QString instanceId, QObject *parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_instanceId(std::move(instanceId))
    , m_connectionName(QStringLiteral("tarvo-channel-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    connect(&m_check, &QTimer::timeout, this, &InstanceChannel::check);
}

InstanceChannel::~InstanceChannel()
{
    {
        // The handle lives in an inner scope because removeDatabase() needs it gone first; false
        // keeps the look-up from opening the connection.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString InstanceChannel::channelOf(const QString &instanceId)
{
    return QStringLiteral("tarvo_relay_") + instanceId;
}

bool InstanceChannel::open(QString *error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    if (!db.isValid()) {
        *error = QStringLiteral("the Qt SQL driver for PostgreSQL is missing");
        return false;
    }
    m_target.applyTo(db);
    // Connected once only: closing and opening the connection keeps the same driver object, so
    // check() need not do this again.
    connect(db.driver(), &QSqlDriver::notification, this,
            [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (name == channelOf(m_instanceId))
                    emit received(payload.toString().toUtf8());
            });
    if (!connectAndListen(error))
        return false;
    m_check.start(checkMilliseconds);
    return true;
}

bool InstanceChannel::connectAndListen(QString *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    db.close();
    if (!db.open()) {
        *error = db.lastError().text().simplified();
        return false;
    }
    // A subscription ends with its database session, so it is made anew after each open.
    if (!db.driver()->subscribeToNotification(channelOf(m_instanceId))) {
        *error = db.driver()->lastError().text().simplified();
        // Left closed, so that isOpen() is false in check() and the next tick tries again.
        db.close();
        return false;
    }
    return true;
}

bool InstanceChannel::post(const QString &instanceId, const QByteArray &payload)
{
    if (payload.size() > maxPayloadBytes)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    // NOTIFY takes no bound parameters; pg_notify() does.
    query.prepare(QStringLiteral("SELECT pg_notify(?, ?)"));
    query.addBindValue(channelOf(instanceId));
    query.addBindValue(QString::fromUtf8(payload));
    if (query.exec())
        return true;
    qCWarning(lcRendezvous, "cannot post to instance %s: %s", qPrintable(instanceId),
              qPrintable(query.lastError().text().simplified()));
    return false;
}

void InstanceChannel::check()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery ping(db);
    // isOpen() knows only the local state; a session the server has ended shows up in the ping.
    if (db.isOpen() && ping.exec(QStringLiteral("SELECT 1")))
        return;
    QString error;
    if (connectAndListen(&error)) {
        qCInfo(lcRendezvous, "listening for relay requests again");
        m_lost = false;
        return;
    }
    // Once per loss, not once per attempt.
    if (!m_lost)
        qCWarning(lcRendezvous, "lost the connection that hears relay requests (%s); trying again every %d s",
                  qPrintable(error), checkMilliseconds / 1000);
    m_lost = true;
}
