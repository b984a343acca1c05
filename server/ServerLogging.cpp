#include "ServerLogging.h"

Q_LOGGING_CATEGORY(lcServer, "tarvo.server")
Q_LOGGING_CATEGORY(lcHttp, "tarvo.server.http")
Q_LOGGING_CATEGORY(lcApi, "tarvo.server.api")
Q_LOGGING_CATEGORY(lcAccount, "tarvo.server.account")
Q_LOGGING_CATEGORY(lcDevice, "tarvo.server.device")
Q_LOGGING_CATEGORY(lcStore, "tarvo.server.store")
Q_LOGGING_CATEGORY(lcRendezvous, "tarvo.server.rendezvous")
Q_LOGGING_CATEGORY(lcRelay, "tarvo.server.relay")

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c.isPrint() && c != QChar::LineSeparator && c != QChar::ParagraphSeparator)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}
