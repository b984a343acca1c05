#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The host's one-time access code: six characters a person reads off one screen and types on
// another, used as the password of one connection. Its alphabet leaves out the characters
// that look alike (0 and O, 1, I and L), so every code can be read back without doubt.
class AccessCode
{
public:
    static constexpr int kLength = 6;
    // 31 symbols: 31^6, about 2^29.7 codes.
    static inline const QString alphabet = QStringLiteral("23456789ABCDEFGHJKMNPQRSTUVWXYZ");

    // A uniform integer in [0, upperBound), drawn without modulo bias.
    using Draw = std::function<quint32(quint32 upperBound)>;

    // Draws from libsodium's randombytes_uniform().
    AccessCode();
    // Draws from `draw` instead.
    explicit AccessCode(Draw draw);

    QString code() const { return m_code; }
    // Replaces the code with a fresh one, as after each use.
    void renew();

    // What a person typed, the way codes are compared: spaces dropped, letters upper case.
    static QString normalized(const QString &typed);

private:
    Draw m_draw;
    QString m_code;
};
