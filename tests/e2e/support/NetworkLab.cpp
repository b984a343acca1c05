/*
 * Builds small home networks for tests out of Linux network namespaces, by running ip, nft and
 * sysctl as child processes. unavailableReason() needs no lab, so it can be asked before one is
 * made. addSite() wires a LAN namespace to a router namespace and that router to the test's own
 * namespace; forwardPort() and setSiteLinked() then work on the Site it returned. The commands go
 * through run(), which leaves the text of the latest failure in m_error. Namespaces are recorded
 * as they are made, and the destructor deletes the recorded ones.
 */
#include "NetworkLab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kCommandMs = 10000;

} // namespace

// The process id in the prefix keeps labs of tests running side by side apart and tells
// removeAbandoned() whose a namespace is. It is short because the prefix also starts interface
// names, which Linux limits to 15 characters: "tvlab1234567-p0" just fits.
NetworkLab::NetworkLab()
    : m_prefix(QStringLiteral("tvlab%1-").arg(QCoreApplication::applicationPid()))
{
    removeAbandoned();
    // A new network namespace starts with its loopback down; the public side needs it up before
    // local connections work.
    run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
         QStringLiteral("up")});
}

// A namespace lives on while a process still runs in it, even after its name is deleted, so
// programs of the sites have to end before the lab does.
NetworkLab::~NetworkLab()
{
    // A router's end of each public link goes with its namespace; the public end with it.
    for (const QString &ns : m_namespaces)
        run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), ns});
}

// Namespaces outlive a test that was killed; those of a process that is gone are removed.
void NetworkLab::removeAbandoned()
{
    static const QRegularExpression ours(QStringLiteral("^tvlab(\\d+)-"));
    // "ip netns add" keeps a file for each named namespace in /run/netns, so the file names there
    // are the namespace names.
    for (const QString &name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files)) {
        const QRegularExpressionMatch match = ours.match(name);
        // For "tvlab4711-r0" the captured id is 4711, and the namespace goes if /proc/4711 does
        // not exist. Labs of live processes, this one included, are left alone.
        if (match.hasMatch() && !QFileInfo::exists(QStringLiteral("/proc/") + match.captured(1)))
            run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), name});
    }
}

QString NetworkLab::unavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("network namespaces need root");
    // The public side is the test's own namespace: it must hold nothing but a loopback, or the
    // lab's addresses and routes would land on the machine's real network.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    if (std::any_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &i) {
            return i.type() != QNetworkInterface::Loopback;
        }))
        return QStringLiteral("the test does not run in a network namespace of its own");
    for (const char *tool : {"ip", "nft"}) {
        // With explicit places findExecutable() ignores PATH, so the tools are found even where
        // PATH leaves out the sbin folders.
        const QStringList places{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), places).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)").arg(QLatin1String(tool));
    }
    return {};
}

QStringList NetworkLab::inNamespace(const QString &ns, const QString &program, const QStringList &arguments)
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + arguments;
}

// The command must not be empty. Its arguments reach the program without a shell, so a whole nft
// script with quotes and semicolons can travel as one argument. A program that cannot start, takes
// longer than kCommandMs, crashes or exits with a code other than 0 counts as failed. A later
// success does not clear m_error, so it means something only after a false result.
bool NetworkLab::run(const QStringList &command)
{
    QProcess process;
    // nft and ip report problems on standard error; merging the channels brings that text into
    // m_error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(kCommandMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1: %2").arg(command.join(QLatin1Char(' ')),
                                                QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool NetworkLab::runIn(const QString &ns, const QStringList &command)
{
    return run(inNamespace(ns, command.first(), command.mid(1)));
}

// Site k: the public side 203.0.113.(4k+1)/30 (site 0's is the server's address) faces the
// router's 203.0.113.(4k+2); the LAN is 192.168.(10+k).0/24 with the router at .1 and the
// first machine at .2.
NetworkLab::Site NetworkLab::addSite()
{
    const int k = int(m_publicLinks.size());
    const QString router = m_prefix + QStringLiteral("r%1").arg(k);
    const QString lan = m_prefix + QStringLiteral("l%1").arg(k);
    // The public ends of all sites share one namespace and need distinct names, while wan0, lan0
    // and eth0 can repeat because each site has namespaces of its own.
    const QString publicLink = QStringLiteral("%1p%2").arg(m_prefix).arg(k);
    const QString publicSide = QStringLiteral("203.0.113.%1").arg(4 * k + 1);
    const QString wanSide = QStringLiteral("203.0.113.%1").arg(4 * k + 2);
    const QString lanNet = QStringLiteral("192.168.%1.").arg(10 + k);
    const QString ip = QStringLiteral("ip");
    auto inRouter = [&](const QStringList &args) { return runIn(router, QStringList{ip} + args); };
    auto inLan = [&](const QStringList &args) { return runIn(lan, QStringList{ip} + args); };

    for (const QString &ns : {router, lan}) {
        if (!run({ip, QStringLiteral("netns"), QStringLiteral("add"), ns}))
            return {};
        // Recorded right after it is made, so the destructor deletes it even if a later step of
        // this site fails.
        m_namespaces << ns;
        if (!runIn(ns, {ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
            return {};
    }
    m_publicLinks << publicLink;
    // The chain stops at the first command that fails, and the order matters: an interface gets
    // its address and comes up before a default route is set through it, since the gateway must be
    // reachable by then. The nat and filter tables made last are the ones forwardPort() adds to.
    const bool built =
        run({ip, QStringLiteral("link"), QStringLiteral("add"), publicLink, QStringLiteral("type"), QStringLiteral("veth"),
             QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("wan0"), QStringLiteral("netns"), router})
        && run({ip, QStringLiteral("addr"), QStringLiteral("add"), publicSide + QStringLiteral("/30"), QStringLiteral("dev"),
                publicLink})
        && run({ip, QStringLiteral("link"), QStringLiteral("set"), publicLink, QStringLiteral("up")})
        && inRouter({QStringLiteral("addr"), QStringLiteral("add"), wanSide + QStringLiteral("/30"), QStringLiteral("dev"),
                     QStringLiteral("wan0")})
        && inRouter({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("wan0"), QStringLiteral("up")})
        && inRouter({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                     publicSide})
        && inRouter({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("lan0"), QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("eth0"),
                     QStringLiteral("netns"), lan})
        && inRouter({QStringLiteral("addr"), QStringLiteral("add"), lanNet + QStringLiteral("1/24"), QStringLiteral("dev"),
                     QStringLiteral("lan0")})
        && inRouter({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lan0"), QStringLiteral("up")})
        && inLan({QStringLiteral("addr"), QStringLiteral("add"), lanNet + QStringLiteral("2/24"), QStringLiteral("dev"),
                  QStringLiteral("eth0")})
        && inLan({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("eth0"), QStringLiteral("up")})
        && inLan({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
                  lanNet + QStringLiteral("1")})
        && runIn(router, {QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")})
        // The home router: the LAN leaves with the router's public address, and nothing from
        // outside gets in that the LAN did not start.
        && runIn(router, {QStringLiteral("nft"),
                          QStringLiteral("add table ip nat; "
                                         "add chain ip nat post { type nat hook postrouting priority srcnat; }; "
                                         "add rule ip nat post oifname \"wan0\" masquerade; "
                                         "add table ip filter; "
                                         "add chain ip filter forward { type filter hook forward priority 0; policy drop; }; "
                                         "add rule ip filter forward iifname \"lan0\" accept; "
                                         "add rule ip filter forward ct state established,related accept")});
    if (!built)
        return {};
    return {lan, lanNet + QStringLiteral("2"), router, wanSide};
}

// Needs a site that addSite() built, because the rules go into its existing nat and filter tables.
// It can be called for several ports: adding a chain that already exists is no error to nft.
bool NetworkLab::forwardPort(const Site &site, quint16 port)
{
    // The public side then carries traffic between sites: only in a namespace of the test's own,
    // never in the machine's.
    if (QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")) == QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net"))) {
        m_error = QStringLiteral("the public side is the machine's own network");
        return false;
    }
    // Runs in the public namespace, not the router's: a packet from site 1 to site 0's router
    // enters on one public link and must leave on another.
    if (!run({QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.ip_forward=1")}))
        return false;
    const QString rules = QStringLiteral("add chain ip nat pre { type nat hook prerouting priority dstnat; }; "
                                         "add rule ip nat pre iifname \"wan0\" tcp dport %1 dnat to %2; "
                                         "add rule ip filter forward ct status dnat accept")
                              .arg(port)
                              .arg(site.lanAddress);
    return runIn(site.routerNamespace, {QStringLiteral("nft"), rules});
}

bool NetworkLab::setSiteLinked(const Site &site, bool linked)
{
    // Only the router's end goes down. The LAN's eth0 loses its carrier but keeps its address and
    // default route; taking eth0 down instead would remove that route, and bringing it up would
    // not restore it.
    return runIn(site.routerNamespace, {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                                        QStringLiteral("lan0"), linked ? QStringLiteral("up") : QStringLiteral("down")});
}
