/*
 * Launches Xvfb on the first display number it can claim, counting up from 1, and holds both the
 * server process and an Xlib connection to it. startAs() makes one attempt and stores the name and
 * connection once the lock file names its own process and the connection opens. x() dereferences
 * that connection, so start() must have returned true first.
 */
#include "VirtualDisplay.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {

constexpr int kHighestNumber = 500;
constexpr int kReadyMs = 20000;
constexpr int kPollMs = 20;

// The process id written in the lock file, or 0 when the file cannot be opened or holds no number.
// The id is padded with blanks, hence trimmed().
qint64 lockHolder(int number)
{
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readAll().trimmed().toLongLong();
}

} // namespace

VirtualDisplay::VirtualDisplay(QSize size)
    : m_size(size)
{
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

bool VirtualDisplay::start()
{
    for (int number = 1; number <= kHighestNumber; ++number) {
        if (startAs(number))
            return true;
    }
    qWarning("Xvfb found no free display number");
    return false;
}

bool VirtualDisplay::startAs(int number)
{
    const QString name = QLatin1Char(':') + QString::number(number);
    const QString screen = QStringLiteral("%1x%2x24").arg(m_size.width()).arg(m_size.height());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("Xvfb"),
                    {name, QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("+extension"),
                     QStringLiteral("XTEST"), QStringLiteral("+extension"), QStringLiteral("DAMAGE"),
                     QStringLiteral("+extension"), QStringLiteral("XFIXES"), QStringLiteral("+extension"),
                     QStringLiteral("MIT-SHM")});
    if (!m_process.waitForStarted(10000))
        return false;
    // A number another server holds makes Xvfb exit at once. Until the lock file names this
    // Xvfb, a connection to the number may reach that other server through its socket file.
    QDeadlineTimer deadline(kReadyMs);
    while (m_process.state() == QProcess::Running && !deadline.hasExpired()) {
        std::unique_ptr<XConnection> connection;
        if (lockHolder(number) == m_process.processId())
            connection = std::make_unique<XConnection>(name);
        if (connection && connection->isOpen()) {
            m_name = name;
            m_connection = std::move(connection);
            return true;
        }
        // Serves as the pause between polls, yet returns early when Xvfb exits, so a number
        // already taken costs little of the 20 seconds.
        m_process.waitForFinished(kPollMs);
    }
    // Leaves m_process not running, which the next startAs() needs to launch it again.
    stop();
    return false;
}

void VirtualDisplay::stop()
{
    // The connection closes before its server ends: Xlib's default handler for a lost connection
    // exits the whole test process.
    m_connection.reset();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}
