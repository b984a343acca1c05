/*
 * Runs several connection attempts to one host side by side and reports a single outcome. Each
 * added route gets a link whose signals lead to onOpened or onEnded; these either settle the race
 * through decide, or drop the failed link and let decideIfLost check whether anything is left.
 * Once m_decided is set, add starts nothing more and later ends are ignored.
 */
#include "LinkRace.h"

#include "PeerHandshake.h"
#include "SessionLog.h"

#include <algorithm>

LinkRace::LinkRace(HandshakeFactory makeHandshake, quint32 maxIncoming, std::chrono::milliseconds connectDeadline,
                   QObject *parent)
    : QObject(parent)
    , m_makeHandshake(std::move(makeHandshake))
    , m_maxIncoming(maxIncoming)
    , m_connectDeadline(connectDeadline)
{
}

LinkRace::~LinkRace()
{
    for (const Runner &runner : std::as_const(m_runners))
        runner.link->close();
}

void LinkRace::add(const Route &route)
{
    if (m_decided)
        return;
    auto *link = new PeerLink(m_maxIncoming, m_makeHandshake(), this);
    m_runners.append({link, route});
    // Listed and connected before open, so that an end reported during that call reaches onEnded
    // and finds its runner.
    connect(link, &PeerLink::opened, this, [this, link] { onOpened(link); });
    connect(link, &PeerLink::ended, this, [this, link](PeerLink::End end) { onEnded(link, end); });
    qCDebug(lcSession) << "trying" << route.path << route.host << route.port;
    link->open(route.host, route.port, m_connectDeadline, route.preamble);
}

void LinkRace::withdrawExpected()
{
    if (m_expected > 0)
        --m_expected;
    if (m_runners.isEmpty())
        decideIfLost(m_lastFailed);
}

void LinkRace::onOpened(PeerLink *link)
{
    decide(link);
}

void LinkRace::onEnded(PeerLink *link, PeerLink::End end)
{
    if (m_decided)
        return;
    // The host proved who it is and said no: another route would get the same answer.
    if (isHostsAnswer(link)) {
        decide(link);
        return;
    }
    const Path path = pathOf(link);
    m_runners.erase(std::remove_if(m_runners.begin(), m_runners.end(),
                                   [link](const Runner &runner) { return runner.link == link; }),
                    m_runners.end());
    qCDebug(lcSession) << path << "route failed:" << end << link->errorText();
    // Of the failures, one where a peer was reached says more than a refused connection.
    if (!m_lastFailed || end == PeerLink::End::Refused || m_lastFailed->end() != PeerLink::End::Refused) {
        // A kept refusal gives way only to a newer refusal; any other kept failure gives way to
        // whichever comes next.
        if (m_lastFailed)
            m_lastFailed->deleteLater();
        m_lastFailed = link;
    } else {
        // Deleted later, not at once, because this link's own ended signal is still being handled.
        link->deleteLater();
    }
    decideIfLost(m_lastFailed);
}

void LinkRace::decideIfLost(PeerLink *lastFailed)
{
    if (m_decided || !m_runners.isEmpty() || m_expected > 0)
        return;
    // Forgotten before the signal, as the receiver takes the link over. No runner is left to look
    // a path up from, so Direct is sent whichever route failed last.
    m_lastFailed = nullptr;
    m_decided = true;
    emit decided(lastFailed, Path::Direct);
}

void LinkRace::decide(PeerLink *link)
{
    // Looked up first: pathOf searches m_runners, which is emptied below.
    const Path path = pathOf(link);
    for (const Runner &runner : std::as_const(m_runners))
        if (runner.link == link)
            m_decidedRoute = runner.route;
    // Set before the closes, so that an ended signal from a closing link returns early in onEnded
    // instead of erasing from the list being walked.
    m_decided = true;
    for (const Runner &runner : std::as_const(m_runners)) {
        if (runner.link != link) {
            runner.link->close();
            runner.link->deleteLater();
        }
    }
    m_runners.clear();
    if (m_lastFailed)
        m_lastFailed->deleteLater();
    m_lastFailed = nullptr;
    emit decided(link, path);
}

bool LinkRace::isHostsAnswer(const PeerLink *link)
{
    if (link->end() != PeerLink::End::Refused)
        return false;
    using Error = PeerHandshake::Error;
    switch (link->handshake()->error()) {
    case Error::UnknownHost:
    case Error::PasswordNeeded:
    case Error::WrongPassword:
    case Error::TooManyAttempts:
    case Error::AccessOff:
    case Error::HostFull:
        return true;
    default:
        return false; // cut, silent, another program or another identity: this route only
    }
}

LinkRace::Path LinkRace::pathOf(PeerLink *link) const
{
    for (const Runner &runner : m_runners)
        if (runner.link == link)
            return runner.route.path;
    return Path::Direct;
}
