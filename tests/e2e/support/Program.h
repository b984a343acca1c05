#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

// A real program started for a test on one display, with its output kept line by line so
// that the test can wait for what the program reports.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // The environment the program starts with (the test's own, less any desktop session).
    QProcessEnvironment &environment() { return m_environment; }

    // Runs the program inside the named network namespace (ip netns) rather than the test's.
    void setNetworkNamespace(const QString &name) { m_networkNamespace = name; }

    bool start(const QString &program, const QStringList &arguments, const QString &display);
    // Asks the program to end, and kills it when it does not within a few seconds.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    // Standard output lines received so far (reading what has arrived).
    QStringList lines();
    // Whether a line matching `pattern` has arrived; its match in `match` when it has.
    bool hasLine(const QRegularExpression &pattern, QRegularExpressionMatch *match = nullptr);
    // Standard error so far, for failure messages.
    QString errors();

private:
    void readOutput();

    QProcess m_process;
    QProcessEnvironment m_environment;
    QString m_networkNamespace;
    QByteArray m_pending;
    QStringList m_lines;
    QString m_errors;
};
