#include "ListenAddress.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace listenAddress {

namespace {

// Each part is matched whole so that nothing a looser parser would forgive (octal or hex
// octets, three-part IPv4, zones, spaces) gets through.
const QRegularExpression ipv4Form(QStringLiteral(
    R"(^((?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])(?:\.(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])){3}):([1-9][0-9]{0,4})$)"));
const QRegularExpression ipv6Form(QStringLiteral(R"(^\[([0-9A-Fa-f:.]{2,45})\]:([1-9][0-9]{0,4})$)"));

} // namespace

std::optional<QString> canonical(const QString &text)
{
    QRegularExpressionMatch match = ipv4Form.match(text);
    const bool isV4 = match.hasMatch();
    if (!isV4)
        match = ipv6Form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int port = match.captured(2).toInt();
    if (port > 65535)
        return std::nullopt;
    if (isV4)
        return text;
    QHostAddress address;
    if (!address.setAddress(match.captured(1)) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
}

} // namespace listenAddress
