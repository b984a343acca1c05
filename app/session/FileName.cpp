/*
 * Checks a file name received from the other side and derives alternatives for one already taken.
 */
#include "FileName.h"

#include "FileMessage.h"

namespace FileName {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

bool isAcceptable(const QString &name)
{
    if (name.isEmpty() || name.toUtf8().size() > FileMessage::kMaxNameBytes)
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return false;
    if (name == QLatin1String(".") || name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A proper surrogate pair is one character and is skipped whole, so a surrogate reaching
        // the check below is a lone one.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate() || isControl(c.unicode()))
            return false;
    }
    return true;
}

QString numbered(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" splits before ".gz"; ".profile", whose only dot is at 0, gets its number at the
    // end.
    const qsizetype split = dot > 0 ? dot : name.size();
    return name.left(split) + QStringLiteral(" (%1)").arg(n) + name.mid(split);
}

} // namespace FileName
