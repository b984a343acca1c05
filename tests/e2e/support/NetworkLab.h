#pragma once

#include <QString>
#include <QStringList>

// A small internet made of network namespaces. The test's own namespace is the public side:
// the server listens there, on publicAddress(). Each site is a home network (a LAN namespace,
// 192.168.N.0/24) behind a router namespace of its own that masquerades it (NAT) onto the public
// side; programs of the site run in its LAN namespace and reach the server but cannot be reached
// from outside, as behind any home router. Everything is removed with the lab.
class NetworkLab
{
public:
    struct Site
    {
        QString lanNamespace; // where the site's machines run
        QString lanAddress;   // of the first machine on the LAN
        QString routerNamespace;
        QString routerAddress; // the router's public address, the site's face outside
    };

    NetworkLab();
    ~NetworkLab();
    NetworkLab(const NetworkLab &) = delete;
    NetworkLab &operator=(const NetworkLab &) = delete;

    // Why a lab cannot be built here ("" when it can): it needs root, ip and nft.
    static QString unavailableReason();

    static QString publicAddress() { return QStringLiteral("203.0.113.1"); }

    // A new site behind its own NAT; an empty lanNamespace when it could not be built (error()).
    Site addSite();
    QString error() const { return m_error; }
    // TCP connections to the router's public address on `port` go to the site's first machine,
    // as a user sets up for a computer at home.
    bool forwardPort(const Site &site, quint16 port);
    // Cuts the site off its router (the cable pulled) or joins it again; connections survive
    // if the cut is short enough for them.
    bool setSiteLinked(const Site &site, bool linked);

    // The command line that runs `program` with `arguments` inside `ns`.
    static QStringList inNamespace(const QString &ns, const QString &program, const QStringList &arguments);

private:
    void removeAbandoned();
    bool run(const QStringList &command);
    bool runIn(const QString &ns, const QStringList &command);

    QString m_prefix;
    QStringList m_namespaces;
    QStringList m_publicLinks;
    QString m_error;
};
