#include "VirtualDisplay.h"

#include <QDeadlineTimer>

VirtualDisplay::VirtualDisplay(QSize size)
    : m_size(size)
{
}

VirtualDisplay::~VirtualDisplay()
{
    m_connection.reset();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool VirtualDisplay::start()
{
    const QString screen = QStringLiteral("%1x%2x24").arg(m_size.width()).arg(m_size.height());
    // The display number arrives on standard output (descriptor 1) once the server is ready.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                     QStringLiteral("+extension"), QStringLiteral("XTEST"), QStringLiteral("+extension"),
                     QStringLiteral("DAMAGE"), QStringLiteral("+extension"), QStringLiteral("XFIXES"),
                     QStringLiteral("+extension"), QStringLiteral("MIT-SHM")});
    if (!m_process.waitForStarted(10000))
        return false;
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime())))
        out += m_process.readAllStandardOutput();
    if (!out.contains('\n')) {
        qWarning("Xvfb did not report a display: %s", m_process.errorString().toLocal8Bit().constData());
        return false;
    }
    m_name = QLatin1Char(':') + QString::fromLatin1(out.trimmed());
    m_connection = std::make_unique<XConnection>(m_name);
    if (!m_connection->isOpen())
        qWarning("display %s cannot be opened", qPrintable(m_name));
    return m_connection->isOpen();
}
