#pragma once

#include <QObject>

class QTcpSocket;
class QTimer;

// Two relay connections joined: what one sends the other receives, both ways, until either
// side closes; the other side then receives the rest and is closed. Each direction holds at most `windowBytes` queued
// for writing; beyond that the pair stops reading from the sender, whose own buffer then fills and TCP slows it down.
// A pair that moves no byte either way for `idleMs` is cut, so that abandoned pairs do not hold
// the relay's (and their account's) room for ever.
class RelayPair : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 windowBytes = 256 * 1024;

    // Takes both sockets over; bytes already read past the keys are passed on first.
    RelayPair(QTcpSocket *first, QTcpSocket *second, int idleMs, QObject *parent = nullptr);

signals:
    // Emitted once, when the pair starts closing.
    void finished();

private:
    void pump(QTcpSocket *from, QTcpSocket *to);
    // `from` has closed: what it sent still goes to `to`, which is then closed too.
    void sideClosed(QTcpSocket *from, QTcpSocket *to);
    // Ends both connections at once.
    void cut();
    void deleteWhenClosed();

    QTcpSocket *m_first;
    QTcpSocket *m_second;
    bool m_closing = false;
    QTimer *m_idle;
};
