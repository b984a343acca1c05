#pragma once

#include "store/DatabaseTarget.h"

#include <QObject>
#include <QTimer>

// Messages from one server process to another sharing its PostgreSQL database, over the
// database's own LISTEN/NOTIFY: every instance listens on the channel named after its id
// (channelOf()), on a connection of its own that does nothing else, and posts to another's
// channel with pg_notify(). Delivery is at most once: a message posted while its receiver is
// not listening (it died, or its connection is being opened again) is lost, and whoever waits
// for its effect must give up in time. The database is trusted; payloads are seen by no one
// else.
class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    // PostgreSQL refuses payloads of 8000 bytes and more.
    static constexpr int maxPayloadBytes = 7999;

    InstanceChannel(DatabaseTarget target, QString instanceId, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Opens the connection and starts listening; false with *error when the database refuses.
    bool open(QString *error);
    // The channel an instance listens on.
    static QString channelOf(const QString &instanceId);
    // Posts a payload to the instance's channel; false when the database did not take it.
    bool post(const QString &instanceId, const QByteArray &payload);

signals:
    // A payload posted to this instance's channel.
    void received(const QByteArray &payload);

private:
    bool connectAndListen(QString *error);
    // Opens the connection again when it is lost, and listens again, so that a database
    // restart does not leave this instance deaf for good.
    void check();

    DatabaseTarget m_target;
    QString m_instanceId;
    QString m_connectionName;
    QTimer m_check;
    bool m_lost = false;
};
