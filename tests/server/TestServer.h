#pragma once

#include "ScratchPostgres.h"

#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

// A real tarvo_server process on a free loopback port with a throw-away database: a SQLite file
// in a temporary folder, or a fresh PostgreSQL database when TARVO_TEST_BACKEND=postgres and
// TARVO_TEST_PG names a server.
class TestServer
{
public:
    TestServer();
    ~TestServer();

    static bool wantsPostgres();
    // Why the selected backend cannot be used here ("" when it can).
    static QString unavailableReason();

    // The server's limit on open descriptors (soft and hard), set before start().
    void setDescriptorLimit(int limit) { m_descriptorLimit = limit; }

    // The address the API listens on, set before start(); loopback unless a test has a network
    // of its own.
    void setListenAddress(const QString &address) { m_listenAddress = address; }

    // The rendezvous service and relay stay off unless extraArguments name their ports.
    bool start(const QStringList &extraArguments = {});
    // Runs on the database of `first`, which starts before this server and is destroyed after
    // it, as a second server process sharing that database; called before start().
    void shareDatabaseOf(const TestServer &first) { m_dbArgument = first.m_dbArgument; }
    // A port that was free a moment ago, for a service the server is to bind.
    static quint16 freeUdpPort();
    static quint16 freeTcpPort();
    void stop();
    // Ends the process at once (SIGKILL), as a crash would: none of its own clean-up runs.
    void kill();
    // Stops the server process where it is (SIGSTOP) until resume(): whatever a test sends
    // meanwhile is all waiting for it when it next reads. True once the process has stopped.
    bool pause();
    void resume();
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString log() const { return m_log; }
    // Reads standard error until the log contains text; false when it did not come in time.
    bool waitForLog(const QString &text, int timeoutMs);
    // Reads standard error until done(log) holds; false when it did not in time.
    bool waitForLog(const std::function<bool(const QString &)> &done, int timeoutMs);
    // Takes the database away under the running server (PostgreSQL only: a SQLite file stays
    // readable through the descriptor the server holds); false when it could not.
    bool dropDatabase();

    // Every row of every table, as text: equal snapshots mean nothing was written.
    QString snapshot();
    // The first column of every row a query gives, as text (of the database this server
    // created, which a server sharing it shares too).
    QStringList column(const QString &sql);
    // The preview stored for a device (empty when none).
    QByteArray storedFrame(const QString &deviceId);

private:
    QString openReader();
    QString createPostgresDatabase();

    QProcess m_process;
    QString m_folder;
    QString m_dbArgument;
    std::unique_ptr<ScratchPostgres> m_postgres;
    QString m_readerName;
    QString m_log;
    QString m_listenAddress = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
    bool m_https = false;
    int m_descriptorLimit = 0;
};
