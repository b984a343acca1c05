// tarvo_server's command line: help, refused options and start-up failures, each with its exit
// code and one clear line.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "TarvoVersion.h"

class ServerCliTest : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void portTaken();
    void relayPortTaken();

private:
    static QProcess *run(const QStringList &arguments);
};

QProcess *ServerCliTest::run(const QStringList &arguments)
{
    auto *process = new QProcess;
    // A server machine has no display: the server never asks for one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process->setProcessEnvironment(env);
    process->start(qEnvironmentVariable("TARVO_BIN_DIR") + QStringLiteral("/tarvo_server"), arguments);
    process->waitForFinished(30000);
    return process;
}

void ServerCliTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // in standard output or standard error

    QTest::newRow("help") << QStringList{"--help"} << 0 << "postgresql://user:password@host:port/dbname";
    QTest::newRow("help names the relay options") << QStringList{"--help"} << 0 << "--relay-port <port>";
    QTest::newRow("help names --version") << QStringList{"--help"} << 0 << "--version";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "tarvo_server " TARVO_VERSION "\n";
    QTest::newRow("help says when to use TLS") << QStringList{"--help"} << 0 << "--tls-cert and --tls-key whenever";
    QTest::newRow("certificate without key")
        << QStringList{"--tls-cert", "/tmp/c.pem"} << 2 << "--tls-cert and --tls-key go together";
    QTest::newRow("rendezvous port out of range")
        << QStringList{"--rendezvous-port", "70000"} << 2 << "--rendezvous-port and --relay-port want a port number";
    QTest::newRow("help names the instance options") << QStringList{"--help"} << 0 << "--instance-id <name>";
    QTest::newRow("instance id with a dot") << QStringList{"--instance-id", "eu.1"} << 2
                                            << "--instance-id wants 1 to 40 letters";
    QTest::newRow("instance id too long") << QStringList{"--instance-id", QString(41, 'a')} << 2
                                          << "--instance-id wants 1 to 40 letters";
    QTest::newRow("public relay port zero") << QStringList{"--relay-public-port", "0"} << 2
                                            << "--relay-public-port wants a port number";
    QTest::newRow("zero relay pairs") << QStringList{"--relay-max-pairs", "0"} << 2
                                      << "rendezvous and relay limits want a whole number";
    QTest::newRow("certificate file missing")
        << QStringList{"--listen",  "127.0.0.1:0",         "--db", "{scratch}/s.sqlite", "--rendezvous-port",
                       "0",         "--relay-port",        "0",    "--tls-cert",         "/nonexistent/cert.pem",
                       "--tls-key", "/nonexistent/key.pem"}
        << 1 << "cannot set up TLS: no PEM certificate in /nonexistent/cert.pem";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << 2
                                         << "--listen wants an IP address and a port";
    QTest::newRow("listen on a name") << QStringList{"--listen", "localhost:8080"} << 2
                                      << "--listen wants an IP address and a port";
    QTest::newRow("metrics listen without port")
        << QStringList{"--metrics-listen", "127.0.0.1"} << 2 << "--metrics-listen wants an IP address and a port";
    QTest::newRow("port out of range") << QStringList{"--listen", "127.0.0.1:65536"} << 2
                                       << "--listen wants an IP address and a port";
    QTest::newRow("negative quota") << QStringList{"--device-quota", "-1"} << 2
                                    << "numeric options want a whole number";
    QTest::newRow("zero token days") << QStringList{"--token-days", "0"} << 2 << "numeric options want a whole number";
    QTest::newRow("trusted proxy not an address")
        << QStringList{"--trusted-proxy", "proxy.lan"} << 2 << "--trusted-proxy wants an IP address, not \"proxy.lan\"";
    QTest::newRow("zero registrations") << QStringList{"--registrations-per-hour", "0"} << 2
                                        << "numeric options want a whole number";
    QTest::newRow("unknown option") << QStringList{"--port", "1"} << 2 << "Unknown option 'port'";
    QTest::newRow("stray argument") << QStringList{"serve"} << 2 << "unexpected argument serve";
    QTest::newRow("bad connection words")
        << QStringList{"--db", "host=127.0.0.1 port=x dbname=t"} << 2 << "--db: bad port";
    QTest::newRow("nobody at that postgres")
        << QStringList{"--listen", "127.0.0.1:0", "--db", "postgresql://tarvo@127.0.0.1:1/none?connect_timeout=3"} << 1
        << "cannot open the postgresql database none on 127.0.0.1:1";
    QTest::newRow("sqlite file where no folder can be")
        << QStringList{"--listen", "127.0.0.1:0", "--db", "/proc/tarvo/server.sqlite"} << 1
        << "cannot open the sqlite file /proc/tarvo/server.sqlite";
}

void ServerCliTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    QTemporaryDir scratch; // for rows that need a database that opens
    arguments.replaceInStrings(QStringLiteral("{scratch}"), scratch.path());
    std::unique_ptr<QProcess> process(run(arguments));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    const QString output = QString::fromUtf8(process->readAllStandardOutput() + process->readAllStandardError());
    QCOMPARE(process->exitCode(), exitCode);
    QVERIFY2(output.contains(says), qPrintable(output));
    QVERIFY(!output.contains(QStringLiteral("listening on 127.")));
}

void ServerCliTest::portTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process(
        run({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(holder.serverPort()),
             QStringLiteral("--db"), dir.filePath(QStringLiteral("s.sqlite"))}));
    QCOMPARE(process->exitCode(), 1);
    QVERIFY(QString::fromUtf8(process->readAllStandardError())
                .contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(holder.serverPort())));
}

void ServerCliTest::relayPortTaken()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process(
        run({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
             dir.filePath(QStringLiteral("s.sqlite")), QStringLiteral("--rendezvous-port"), QStringLiteral("0"),
             QStringLiteral("--relay-port"), QString::number(holder.serverPort()), QStringLiteral("--metrics-listen"),
             QStringLiteral("off")}));
    QCOMPARE(process->exitCode(), 1);
    QVERIFY(QString::fromUtf8(process->readAllStandardError())
                .contains(QStringLiteral("cannot listen for the relay on TCP 127.0.0.1:%1").arg(holder.serverPort())));
    QVERIFY(!QString::fromUtf8(process->readAllStandardOutput()).contains(QStringLiteral("listening on")));
}

QTEST_GUILESS_MAIN(ServerCliTest)
#include "test_server_cli.moc"
