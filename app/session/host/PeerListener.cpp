/*
 * Turns each incoming descriptor into a pending QSslSocket; one that cannot take its descriptor is
 * discarded.
 */
#include "PeerListener.h"

#include <QSslSocket>

void PeerListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}
