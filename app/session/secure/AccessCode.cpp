/*
 * Produces access codes from an injectable random source, which the object keeps so that renew()
 * can draw again, and brings typed text into the same form.
 */
#include "AccessCode.h"

#include <sodium.h>

namespace {

quint32 sodiumUniform(quint32 upperBound)
{
    // The static runs sodium_init() once, on the first draw, even with several threads.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qFatal("libsodium could not be initialised");
    return quint32(randombytes_uniform(upperBound));
}

} // namespace

AccessCode::AccessCode()
    : AccessCode(sodiumUniform)
{
}

AccessCode::AccessCode(Draw draw)
    : m_draw(std::move(draw))
{
    renew();
}

void AccessCode::renew()
{
    QString code;
    code.reserve(kLength);
    // One draw over exactly the alphabet's size per character: every symbol equally likely.
    for (int i = 0; i < kLength; ++i)
        code.append(alphabet.at(m_draw(quint32(alphabet.size()))));
    m_code = code;
}

QString AccessCode::normalized(const QString &typed)
{
    QString out;
    for (QChar c : typed) {
        if (!c.isSpace())
            out.append(c.toUpper());
    }
    return out;
}
