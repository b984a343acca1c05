/*
 * Runs the server binary as a child process with its own database and lets a test steer and
 * inspect it. start creates the database on the first call only, so stop or kill followed by start
 * brings the server back on the same data. The port comes from the server's first line on standard
 * output, while standard error is gathered in m_log. snapshot, column and storedFrame look into
 * the database through one shared connection from openReader, which needs start to have run first.
 */
#include "TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// The tables snapshot dumps, in this order; changes in a table not listed here go unnoticed by it.
const QStringList tables = {QStringLiteral("users"), QStringLiteral("tokens"), QStringLiteral("devices"),
                            QStringLiteral("frames"), QStringLiteral("sessions")};

QString serverBinary()
{
    return qEnvironmentVariable("TARVO_BIN_DIR") + QStringLiteral("/tarvo_server");
}

} // namespace

TestServer::TestServer()
{
    // Keeps log lines out of standard output, where start looks for the port.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

TestServer::~TestServer()
{
    // The order matters: the server and then the reader let go of the database before m_postgres
    // drops it, since a plain DROP DATABASE fails while sessions are connected.
    stop();
    if (!m_readerName.isEmpty()) {
        // Passing false fetches the connection without opening it again, and the temporary handle
        // is gone before removeDatabase runs.
        QSqlDatabase::database(m_readerName, false).close();
        QSqlDatabase::removeDatabase(m_readerName);
    }
    m_postgres.reset();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

bool TestServer::wantsPostgres()
{
    return qEnvironmentVariable("TARVO_TEST_BACKEND") == QLatin1String("postgres");
}

QString TestServer::unavailableReason()
{
    // An empty reason means the tests can run; SQLite needs no setup.
    if (!wantsPostgres())
        return {};
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_PG"))
        return QStringLiteral("TARVO_TEST_PG is not set (scripts/test-postgres.sh sets it)");
    if (!ScratchPostgres::adminTarget())
        return QStringLiteral("TARVO_TEST_PG is not a PostgreSQL connection");
    return {};
}

QString TestServer::createPostgresDatabase()
{
    m_postgres = std::make_unique<ScratchPostgres>(QStringLiteral("tarvo_test_"));
    if (!m_postgres->ok())
        return {};
    // Handed to the server as key=value words, whichever form TARVO_TEST_PG used.
    const DatabaseTarget &target = m_postgres->target();
    QStringList words{QStringLiteral("dbname=") + target.dbName};
    if (!target.host.isEmpty())
        words << QStringLiteral("host=") + target.host;
    if (target.port > 0)
        words << QStringLiteral("port=%1").arg(target.port);
    if (!target.user.isEmpty())
        words << QStringLiteral("user=") + target.user;
    if (!target.password.isEmpty())
        words << QStringLiteral("password=") + target.password;
    // Options are held separated by semicolons, so "sslmode=require;connect_timeout=5" becomes two
    // words of their own.
    if (!target.options.isEmpty())
        words << target.options.split(QLatin1Char(';'));
    return words.join(QLatin1Char(' '));
}

bool TestServer::start(const QStringList &extraArguments)
{
    // Filled on the first start and kept, which is what lets a restart find the earlier data.
    if (m_dbArgument.isEmpty()) {
        if (wantsPostgres()) {
            m_dbArgument = createPostgresDatabase();
        } else {
            QTemporaryDir dir;
            // The QTemporaryDir is gone at the end of this block and would take the folder with
            // it; the destructor removes the folder instead.
            dir.setAutoRemove(false);
            m_folder = dir.path();
            m_dbArgument = m_folder + QStringLiteral("/server.sqlite");
        }
        if (m_dbArgument.isEmpty())
            return false;
    }
    m_https = extraArguments.contains(QStringLiteral("--tls-cert"));
    if (m_descriptorLimit > 0) {
        // The modifier runs in the child just before the server is executed, so the limit binds
        // the server and not the test process.
        m_process.setChildProcessModifier([limit = rlim_t(m_descriptorLimit)] {
            const rlimit both{limit, limit};
            setrlimit(RLIMIT_NOFILE, &both);
        });
    }
    // Port 0 in --listen has the system choose a free port, which is read back from the output
    // below.
    m_process.start(serverBinary(),
                    QStringList{QStringLiteral("--listen"), m_listenAddress + QStringLiteral(":0"), QStringLiteral("--db"),
                                m_dbArgument,
                                // Off unless a test names its own ports: the
                                // fixed defaults would collide between tests.
                                QStringLiteral("--rendezvous-port"), QStringLiteral("0"),
                                QStringLiteral("--relay-port"), QStringLiteral("0"),
                                QStringLiteral("--metrics-listen"), QStringLiteral("off"),
                                // Test suites sign up many accounts from one
                                // address; a test of the limit names its own.
                                QStringLiteral("--registrations-per-hour"), QStringLiteral("100000")}
                        + extraArguments);
    if (!m_process.waitForStarted(10000))
        return false;
    QByteArray out;
    // The 30 seconds apply to each wait, not to the whole loop; a server that exits early ends it
    // too.
    while (!out.contains('\n') && m_process.waitForReadyRead(30000))
        out += m_process.readAllStandardOutput();
    // Assigned rather than appended, so a restart discards the log of the previous run.
    m_log = QString::fromUtf8(m_process.readAllStandardError());
    const QByteArray prefix = "listening on " + m_listenAddress.toLatin1() + ':';
    if (!out.startsWith(prefix))
        return false;
    m_port = quint16(out.mid(prefix.size()).trimmed().toUInt());
    return m_port != 0;
}

void TestServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks for an orderly end first and forces it after 5 seconds. A paused server cannot act on
    // the request until it is resumed, so stopping one takes the full wait and ends in kill.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_log += QString::fromUtf8(m_process.readAllStandardError());
}

void TestServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Ends the server at once, with no chance to shut down in order, as in a crash.
    m_process.kill();
    m_process.waitForFinished(5000);
    m_log += QString::fromUtf8(m_process.readAllStandardError());
}

bool TestServer::waitForLog(const QString &text, int timeoutMs)
{
    return waitForLog([&text](const QString &log) { return log.contains(text); }, timeoutMs);
}

bool TestServer::waitForLog(const std::function<bool(const QString &)> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // waitForReadyRead watches only the current read channel, so it is switched to standard error
    // here and back before returning, as start waits on standard output.
    m_process.setReadChannel(QProcess::StandardError);
    while (true) {
        // The log is read and tested before any waiting, so text logged earlier in this run
        // matches immediately.
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        if (done(m_log))
            break;
        // A wait that fails, because time ran out or the process ended, leaves the loop as well.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    }
    m_process.setReadChannel(QProcess::StandardOutput);
    return done(m_log);
}

bool TestServer::dropDatabase()
{
    // False with SQLite, where m_postgres is never set.
    return m_postgres && m_postgres->drop();
}

bool TestServer::pause()
{
    const auto pid = pid_t(m_process.processId());
    // processId() is 0 when nothing runs, and kill with pid 0 would stop the test's own process
    // group. A successful kill only means the signal was sent, hence the wait below.
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return false;
    // Waits for the stop (or an end) without collecting it: the end is QProcess's to collect.
    siginfo_t info = {};
    int result;
    do
        result = ::waitid(P_PID, id_t(pid), &info, WSTOPPED | WEXITED | WNOWAIT);
    while (result != 0 && errno == EINTR);
    // An exit satisfies waitid too, so only CLD_STOPPED shows that the server is really halted.
    return result == 0 && info.si_code == CLD_STOPPED;
}

void TestServer::resume()
{
    const auto pid = pid_t(m_process.processId());
    // The same guard as in pause: pid 0 would address the whole process group.
    if (pid > 0)
        ::kill(pid, SIGCONT);
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), m_listenAddress)
        .arg(m_port);
}

QString TestServer::openReader()
{
    // One connection serves all later reads and stays registered until the destructor removes it.
    if (!m_readerName.isEmpty())
        return m_readerName;
    const QString name = QStringLiteral("reader-") + QUuid::createUuid().toString();
    QSqlDatabase db;
    if (wantsPostgres()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        m_postgres->target().applyTo(db);
        db.open();
    } else {
        // Read-only: the test looks, it never writes behind the server's back.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_dbArgument);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
    }
    m_readerName = name;
    return name;
}

QString TestServer::snapshot()
{
    QSqlDatabase db = QSqlDatabase::database(openReader());
    QString text;
    for (const QString &table : tables) {
        QSqlQuery q(db);
        // Sorting by the first column gives rows a steady order, so snapshots can be compared as
        // text. A row of 7 and bob becomes "7|bob|", and NULL looks the same as an empty string.
        if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table)))
            return QStringLiteral("error: ") + q.lastError().text();
        text += table + QLatin1Char('\n');
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                text += q.value(i).toString() + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
    }
    return text;
}

QStringList TestServer::column(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(openReader()));
    QStringList values;
    // A failed query returns its error as the only element, so a comparison in a test shows the
    // cause.
    if (!q.exec(sql))
        return {QStringLiteral("error: ") + q.lastError().text()};
    while (q.next())
        values << q.value(0).toString();
    return values;
}

QByteArray TestServer::storedFrame(const QString &deviceId)
{
    QSqlQuery q(QSqlDatabase::database(openReader()));
    q.prepare(QStringLiteral("SELECT image FROM frames WHERE device_id = ?"));
    q.addBindValue(deviceId.toLongLong());
    // A failed query, a missing row and an empty image all come back as an empty array.
    if (!q.exec() || !q.next())
        return {};
    return q.value(0).toByteArray();
}

quint16 TestServer::freeUdpPort()
{
    QUdpSocket probe;
    // The probe closes on return, which frees the port for the server; it is only known to have
    // been free at that moment. 0 means that binding failed.
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}

quint16 TestServer::freeTcpPort()
{
    QTcpServer probe;
    // TCP and UDP ports are separate, so a number from freeUdpPort says nothing about TCP and
    // needs this probe of its own.
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}
