#pragma once

#include "PeerLink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class PeerHandshake;

// The ways to one host tried at once: its direct addresses and the relay. Each route gets a
// link of its own with a fresh handshake; the first link the host answers decides: one that
// opened wins, and one the host refused (wrong password, unknown identity, ...) is the host's
// answer for every route, as they all reach the same host. The other links are closed. A route
// that fails otherwise (no connection, cut, another identity) leaves the others running; when
// every route failed, the most telling failure decides. Routes may come late (the relay's
// key is asked for first); the race is not lost while one is still expected.
class LinkRace : public QObject
{
    Q_OBJECT

public:
    enum class Path { Direct, Relay };
    Q_ENUM(Path)

    struct Route
    {
        Path path = Path::Direct;
        QString host;
        quint16 port = 0;
        QByteArray preamble; // the relay's key
    };

    using HandshakeFactory = std::function<PeerHandshake *()>;

    LinkRace(HandshakeFactory makeHandshake, quint32 maxIncoming, std::chrono::milliseconds connectDeadline,
             QObject *parent = nullptr);
    ~LinkRace() override;

    // Starts the route at once, unless the race is decided.
    void add(const Route &route);
    // Routes still to come; the race is not lost while any is expected.
    void expect(int routes) { m_expected += routes; }
    // An expected route will not come after all (its key could not be had).
    void withdrawExpected();

    bool isDecided() const { return m_decided; }
    // Refused by the host itself, after it showed the expected identity or when its identity
    // is the question.
    static bool isHostsAnswer(const PeerLink *link);
    // The route of the link that decided the race; empty before, or when no route was tried.
    Route decidedRoute() const { return m_decidedRoute; }

signals:
    // `link` is the winner, or the refused or last failed link; the receiver takes it over by
    // setting its parent. Null when no route could even be tried. Emitted once.
    void decided(PeerLink *link, LinkRace::Path path);

private:
    struct Runner
    {
        PeerLink *link;
        Route route;
    };

    void onOpened(PeerLink *link);
    void onEnded(PeerLink *link, PeerLink::End end);
    void decide(PeerLink *link);
    void decideIfLost(PeerLink *lastFailed);
    Path pathOf(PeerLink *link) const;

    HandshakeFactory m_makeHandshake;
    const quint32 m_maxIncoming;
    const std::chrono::milliseconds m_connectDeadline;
    QList<Runner> m_runners;
    PeerLink *m_lastFailed = nullptr;
    Route m_decidedRoute;
    int m_expected = 0;
    bool m_decided = false;
};
