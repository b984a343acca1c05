/*
 * Runs a child process for a test with a cleaned copy of the test's environment and collects what
 * it prints. start() launches it directly or, when a namespace was set beforehand, through ip
 * netns exec. The query methods share readOutput(), which moves newly arrived bytes into the
 * stored lines and error text, so these grow over the object's life.
 */
#include "Program.h"

Program::Program()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    // Nothing of the test runner's desktop session reaches the program.
    m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

Program::~Program()
{
    stop();
}

bool Program::start(const QString &program, const QStringList &arguments, const QString &display)
{
    m_environment.insert(QStringLiteral("DISPLAY"), display);
    // The environment is handed over at launch, so changes made through environment() must come
    // before start(). A DISPLAY set there is replaced by the argument.
    m_process.setProcessEnvironment(m_environment);
    if (m_networkNamespace.isEmpty()) {
        m_process.start(program, arguments);
    } else {
        // ip replaces itself with the program, so the process is the program's own.
        m_process.start(QStringLiteral("ip"),
                        QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_networkNamespace, program}
                            + arguments);
    }
    // With a namespace set, success means that ip has started, not yet the program.
    return m_process.waitForStarted(10000);
}

void Program::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void Program::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // Whole lines alone are decoded: "ab\ncd" adds "ab" and keeps "cd" in m_pending until its
    // newline comes. A UTF-8 character split between two reads thus stays in one piece.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_pending.left(end)));
        m_pending.remove(0, end + 1);
    }
    m_errors += QString::fromUtf8(m_process.readAllStandardError());
}

QStringList Program::lines()
{
    readOutput();
    return m_lines;
}

bool Program::hasLine(const QRegularExpression &pattern, QRegularExpressionMatch *match)
{
    // The earliest match wins; without one, *match is left untouched.
    for (const QString &line : lines()) {
        QRegularExpressionMatch m = pattern.match(line);
        if (m.hasMatch()) {
            if (match)
                *match = m;
            return true;
        }
    }
    return false;
}

QString Program::errors()
{
    readOutput();
    return m_errors;
}
