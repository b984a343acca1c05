// Windows: the installation's MachineGuid, read through the registry tool.
#include "MachineGuid.h"

#include <QCoroProcess>
#include <QProcess>
#include <QRegularExpression>

namespace tarvo {

// Runs "reg query" for the value and looks for a GUID anywhere in what it prints. A tool that
// cannot start, does not finish or prints no GUID gives nullopt.
QCoro::Task<std::optional<QString>> platformMachineGuid()
{
    QProcess reg;
    reg.setProgram(QStringLiteral("reg"));
    reg.setArguments({QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                      QStringLiteral("/v"), QStringLiteral("MachineGuid")});
    auto process = qCoro(reg);
    if (!co_await process.start())
        co_return std::nullopt;
    // The exit code is not looked at: output without a GUID ends in nullopt below.
    if (!co_await process.waitForFinished())
        co_return std::nullopt;
    QString output = QString::fromLocal8Bit(reg.readAllStandardOutput());
    output.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Matching the 8-4-4-4-12 shape spares parsing the key, name and type columns around it.
    static const QRegularExpression guid(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    const QRegularExpressionMatch match = guid.match(output);
    if (!match.hasMatch())
        co_return std::nullopt;
    // Upper case, like the Linux identifier, whatever case the registry holds.
    co_return match.captured(0).toUpper();
}

QString platformOsType()
{
    return QStringLiteral("windows");
}

} // namespace tarvo
